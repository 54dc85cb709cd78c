# A 3RDPARTY.DAT of n lines for the benchmarks: pairs of a module's command
# line and its name line, CR LF, about 40 bytes a line, the module's entry
# and its name line in the middle; with keep=1 the entry is left out (what
# an uninstall must leave).
#   awk -v n=LINES [-v keep=1] -f bench/make_list.awk > LIST
BEGIN {
  entry = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *"
  name = "`@Kelmoor Restaurant & Tavern"
  mid = int(n / 4) * 2
  for (i = 0; i < n; i += 2) {
    if (i == mid) { if (!keep) printf "%s\r\n%s\r\n", entry, name; continue }
    printf "C:\\LORD\\MOD%07d\\MOD%07d.EXE *\r\n`@A module of the realm, number %07d\r\n", i / 2, i / 2, i / 2
  }
}
