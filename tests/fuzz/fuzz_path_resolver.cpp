// DOS paths against a small folder tree on two drives: ResolveDosPath with
// both uses, GetEntryAttributes and ChangeDir. Nothing may lead out of a
// drive's root, names match as DOS matches them, and the current directory
// stays a directory of its drive.
//
// Input: commands separated by LF; a command's first byte picks the
// operation, the rest is the path.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/dos/dos_entries.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"

namespace {

// Index 0 is A:. An empty string means the letter has no drive, and every check below relies on
// that.
std::array<std::string, 26> g_roots;  // resolved host roots of C: and D:
std::string g_start;                  // host folder the run starts in

void MakeTree(const std::string& base) {
  const std::string c = base + "/c", d = base + "/d";
  // Two names of one spelling in different case, so the match order counts.
  for (const char* dir : {"/LORD/KELMOOR", "/Lord/sub", "/A B/x.y", "/games"}) MakeHostDir(c + dir);
  // LORD is a folder in the root but a file inside games, so a change to \games\LORD must be
  // refused although the name exists. The name .hidden is there for the hidden bit.
  for (const char* file : {"/LORD/3RDPARTY.DAT", "/LORD/lognow.txt", "/LORD/KELMOOR/KMSETUP.EXE",
                           "/LORD/KELMOOR/kelmoor.cfg", "/Lord/Notes.TXT", "/readme.TXT",
                           "/.hidden", "/x.y.z", "/games/LORD"}) {
    WriteHostFile(c + file, "text\r\n");
  }
  // With the next line this makes Sub and sub, two folders where the host tells case apart. Typing
  // SUB must then give Sub, since 'S' sorts before 's'.
  MakeHostDir(d + "/Sub/Deeper");
  MakeHostDir(d + "/sub");
  WriteHostFile(d + "/Sub/file.dat", "");
  WriteHostFile(d + "/DATA", "");
  // Neighbours whose names a faulty prefix test would take for the drive.
  MakeHostDir(base + "/c2/LORD");
  WriteHostFile(base + "/secret.txt", "");
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Clearing bit 0x20 folds lower case to upper: 'c' is 0x63, becomes 0x43, and gives 2. Other
// characters give meaningless indexes, so callers test IsLetter first.
int DriveOfLetter(char c) { return (c & ~0x20) - 'A'; }

// Folds ASCII only; bytes from 0x80 up stay as they are and so match only themselves.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Follows symbolic links, and a path that cannot be examined counts as no directory.
bool IsHostDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `rel` uses '/' and has no leading slash. An empty one gives the root without a trailing slash,
// so that the exact string comparisons in CheckResolved hold.
std::string HostUnder(int drive, const std::string& rel) {
  return rel.empty() ? g_roots[drive] : g_roots[drive] + "/" + rel;
}

// The drive a path's letter names: -1 for none given, -2 for a letter that
// names no drive (or no letter before the colon).
int NamedDrive(std::string_view path) {
  // Only a colon in second place marks a drive: "LORD" gives -1, "D:x" gives 3, while "1:" and
  // "E:" give -2.
  if (path.size() < 2 || path[1] != ':') return -1;
  if (!IsLetter(path[0])) return -2;
  const int drive = DriveOfLetter(path[0]);
  return g_roots[drive].empty() ? -2 : drive;
}

// The last name a path spells, "" when it ends in "." or ".." or has none.
std::string_view LastName(std::string_view path, PathUse use) {
  if (NamedDrive(path) != -1) path.remove_prefix(2);
  // Just one trailing separator is dropped, and only for a directory: "LORD\" then spells LORD,
  // but as an entry it has no last name.
  if (use == PathUse::Directory && !path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  const std::string_view name = path.substr(start);
  // An empty result makes CheckResolved skip its comparison of names, as the resolved name then
  // cannot be read off the typed text.
  return name == "." || name == ".." ? std::string_view() : name;
}

// The host entry a DOS name matches in `dir`: the exact spelling if there
// is one, else the first match whatever the case, in byte order.
bool MatchInDir(const std::string& dir, std::string_view name, std::string& match) {
  // The listing comes in no fixed order, so the search stops early only at an exact match;
  // otherwise it keeps the smallest candidate to the end. For "lord" in the root of C:, both LORD
  // and Lord match, and LORD wins because 'O' is below 'o'.
  DIR* listing = opendir(dir.c_str());
  FUZZ_CHECK(listing != nullptr, "cannot list " + dir);
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == ".." || !SameIgnoringCase(candidate, name)) continue;
    if (candidate == name) {
      match.assign(candidate);
      found = true;
      break;
    }
    // The name is copied because the next readdir may overwrite the entry it points into.
    if (!found || candidate < std::string_view(match)) match.assign(candidate);
    found = true;
  }
  closedir(listing);
  return found;
}

// Checks a successful resolution from the outside in: drive, folder, then name. The drive's range
// is tested first because it indexes g_roots right after.
void CheckResolved(std::string_view path, PathUse use, const ResolvedPath& r) {
  const std::string what = "resolving " + Escaped(path);
  FUZZ_CHECK(r.drive >= 0 && r.drive < 26 && !g_roots[r.drive].empty(), what + ": no such drive");
  const std::string& root = g_roots[r.drive];
  const std::string dir_host = HostUnder(r.drive, r.dir);
  // Canonical form follows links and "..", so the test is about where the folder really lies. A
  // folder that does not exist canonicalises to "" and fails too.
  FUZZ_CHECK(IsInsideRoot(CanonicalHostPath(dir_host), root) && IsHostDir(dir_host),
             what + ": folder " + dir_host + " is no folder of the drive");
  // The <= catches a trailing slash: "LORD/" has length 5, so a second round starts at 5 and finds
  // an empty step. "LORD" ends after one round with start at 5. An empty `dir` is the root itself
  // and has no steps to check.
  for (std::size_t start = 0; start <= r.dir.size() && !r.dir.empty();) {
    std::size_t end = r.dir.find('/', start);
    if (end == std::string::npos) end = r.dir.size();
    const std::string_view step = std::string_view(r.dir).substr(start, end - start);
    FUZZ_CHECK(!step.empty() && step != "." && step != "..", what + ": folder " + r.dir);
    start = end + 1;
  }
  // The root has no name of its own, so the name checks below do not apply to it.
  if (r.is_root) {
    FUZZ_CHECK(r.found && r.dir.empty() && r.host == root, what + ": root is " + r.host);
    return;
  }
  FUZZ_CHECK(!r.name.empty() && r.name != "." && r.name != ".." &&
                 r.name.find('/') == std::string::npos,
             what + ": name " + Escaped(r.name));
  FUZZ_CHECK(r.host == dir_host + "/" + r.name, what + ": host path " + r.host);
  if (r.found) {
    struct stat st {};
    FUZZ_CHECK(lstat(r.host.c_str(), &st) == 0, what + ": found entry " + r.host + " is missing");
    FUZZ_CHECK(IsInsideRoot(CanonicalHostPath(r.host), root), what + ": " + r.host + " leaves " + root);
  }
  const std::string_view typed = LastName(path, use);
  // A found entry must carry the host's spelling, a missing one the typed spelling:
  // "C:\README.TXT" gives readme.TXT, while "C:\New.txt" stays New.txt with `found` false.
  if (!typed.empty()) {
    std::string match;
    const bool exists = MatchInDir(dir_host, typed, match);
    FUZZ_CHECK(r.found == exists, what + ": found is wrong");
    FUZZ_CHECK(r.name == (exists ? match : std::string(typed)),
               what + ": name " + Escaped(r.name) + " for " + Escaped(typed));
  }
}

// Resolves `path` and checks the outcome; true with `r` filled on success.
bool Resolve(std::string_view path, PathUse use, bool drive_error_is_15, ResolvedPath& r) {
  const ErrorNumber e = ResolveDosPath(path, use, r, drive_error_is_15);
  const bool has_nul = path.find('\0') != std::string_view::npos;
  // A NUL would end the host path early in a system call, so such a path must never succeed. It
  // may have a bad drive as well, hence the second code allowed when drive errors are reported
  // apart.
  if (has_nul) {
    FUZZ_CHECK(e == kPathNotFound || (drive_error_is_15 && e == kInvalidDrive),
               "a path with a NUL gave " + std::to_string(e) + ": " + Escaped(path));
  } else if (NamedDrive(path) == -2) {
    FUZZ_CHECK(e == (drive_error_is_15 ? kInvalidDrive : kPathNotFound),
               "bad drive in " + Escaped(path) + " gave " + std::to_string(e));
  } else {
    FUZZ_CHECK(e == kOk || e == kPathNotFound,
               "resolving " + Escaped(path) + " gave " + std::to_string(e));
  }
  if (e != kOk) return false;
  CheckResolved(path, use, r);
  return true;
}

// Compares GetEntryAttributes with a resolution of the same path. An unresolved path must give
// kPathNotFound, and a resolved one whose last name is absent kFileNotFound.
void CheckAttributes(std::string_view path) {
  unsigned attributes = 0;
  const ErrorNumber e = GetEntryAttributes(path, attributes);
  ResolvedPath r;
  const bool resolved = Resolve(path, PathUse::Entry, false, r);
  const std::string what = "attributes of " + Escaped(path);
  if (!resolved) {
    FUZZ_CHECK(e == kPathNotFound, what + " gave " + std::to_string(e));
    return;
  }
  if (!r.found) {
    FUZZ_CHECK(e == kFileNotFound, what + " gave " + std::to_string(e));
    return;
  }
  FUZZ_CHECK(e == kOk, what + " gave " + std::to_string(e));
  const bool dir = IsHostDir(r.host);
  FUZZ_CHECK(((attributes & kAttrDirectory) != 0) == dir, what + ": directory bit");
  FUZZ_CHECK((attributes & kAttrVolumeLabel) == 0, what + ": a volume label");
  FUZZ_CHECK(((attributes & kAttrArchive) != 0) == !dir, what + ": archive bit");
  // A leading dot is what makes an entry hidden. The root's name may be empty, so that is tested
  // before the first character is read.
  FUZZ_CHECK(((attributes & kAttrHidden) != 0) == (!r.name.empty() && r.name[0] == '.'),
             what + ": hidden bit");
}

void CheckCurrentDirs() {
  const DriveTable& t = Drives();
  FUZZ_CHECK(t.current >= 0 && t.current < 26 && !g_roots[t.current].empty(), "current drive");
  // Each drive keeps its own directory, so drives other than the current one are checked as well.
  for (int d = 0; d < 26; ++d) {
    if (g_roots[d].empty()) continue;
    const std::string host = HostUnder(d, t.cwd[d]);
    FUZZ_CHECK(IsHostDir(host) && IsInsideRoot(CanonicalHostPath(host), g_roots[d]),
               std::string(1, static_cast<char>('A' + d)) + ": current folder " + host);
  }
  const std::string text = GetCurrentDir();
  // The length comes first, as it guards the three indexed reads after it.
  FUZZ_CHECK(text.size() >= 3 && text[0] == 'A' + t.current && text[1] == ':' && text[2] == '\\',
             "current directory text " + Escaped(text));
  const std::string rest = text.substr(3);
  // In the root nothing follows "C:\"; elsewhere a backslash at either end would mean a doubled or
  // trailing separator.
  FUZZ_CHECK(rest.empty() || (rest.front() != '\\' && rest.back() != '\\'),
             "current directory text " + Escaped(text));
  std::string host_rest = rest;
  for (char& c : host_rest) {
    if (c == '\\') c = '/';
  }
  // Only the separators differ between the two forms: "C:\LORD\KELMOOR" must stand for the stored
  // "LORD/KELMOOR", letter case included.
  FUZZ_CHECK(host_rest == t.cwd[t.current], "current directory text " + Escaped(text));
  // The host's working folder follows the current drive and directory.
  char* here = getcwd(nullptr, 0);
  const std::string host_cwd = here != nullptr ? here : "";
  std::free(here);
  // Both sides are canonicalised so that links in the host path make no difference. The loop above
  // has shown that the right side exists, so two failed lookups cannot pass as equal.
  FUZZ_CHECK(CanonicalHostPath(host_cwd) == CanonicalHostPath(HostUnder(t.current, host_rest)),
             "host working folder " + host_cwd + " for " + Escaped(text));
}

void CheckChangeDir(std::string_view path) {
  // The table holds its folders open: only what the DOS side sees is kept.
  const struct {
    int current;
    std::array<std::string, 26> cwd;
  } before{Drives().current, Drives().cwd};
  ResolvedPath r;
  // This has to run before ChangeDir, because a relative path resolves against the directory that
  // the call may change. `r` is meaningful only when `resolved` is true.
  const bool resolved = path.size() <= kDirPathMax && !path.empty() &&
                        Resolve(path, PathUse::Directory, false, r) && r.found &&
                        IsHostDir(r.host);
  const ErrorNumber e = ChangeDir(path);
  const DriveTable& after = Drives();
  const std::string what = "ChangeDir " + Escaped(path) + " gave " + std::to_string(e);
  const int named = NamedDrive(path);
  if (path.empty()) {
    FUZZ_CHECK(e == kOk && after.current == before.current && after.cwd == before.cwd, what);
    return;
  }
  // An over-long path may fail or succeed, but success must leave every drive's directory as it
  // was.
  if (path.size() > kDirPathMax) {
    FUZZ_CHECK(e != kOk || after.cwd == before.cwd, what);
    return;
  }
  if (named == -2) {
    FUZZ_CHECK(e == kInvalidDrive && after.current == before.current && after.cwd == before.cwd,
               what);
    return;
  }
  // A named drive becomes current whatever happens after.
  FUZZ_CHECK(after.current == (named >= 0 ? named : before.current), what + ": current drive");
  // "D:" alone switches the drive and keeps the directory that D: had.
  if (named >= 0 && path.size() == 2) {
    FUZZ_CHECK(e == kOk && after.cwd == before.cwd, what);
    return;
  }
  // "D:\NONE" therefore fails with D: already current, yet no drive's directory has moved.
  if (!resolved) {
    FUZZ_CHECK(e == kPathNotFound && after.cwd == before.cwd, what);
    return;
  }
  FUZZ_CHECK(e == kOk, what);
  std::array<std::string, 26> expected = before.cwd;
  // Only the resolved drive's entry may change, to "" for the root, "LORD" one level down or
  // "LORD/KELMOOR" below that. Comparing the whole array shows the other drives untouched.
  expected[r.drive] = r.is_root ? "" : (r.dir.empty() ? r.name : r.dir + "/" + r.name);
  FUZZ_CHECK(after.cwd == expected, what + ": now in " + after.cwd[r.drive]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string base = MakeScratchDir("paths");
  MakeTree(base);
  // The base is already canonical, which the prefix comparison in IsInsideRoot needs of a root.
  g_roots['C' - 'A'] = base + "/c";
  g_roots['D' - 'A'] = base + "/d";
  g_start = base + "/c/LORD/KELMOOR";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every input starts again from the same drives and folder, so a failing input can be replayed
  // alone.
  InitDrivesForTest(g_roots, g_start);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    std::string_view command = input.substr(0, end);
    // The last command may lack its LF; then everything left is consumed and the loop ends.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (command.empty()) continue;
    // The unsigned cast keeps bytes from 0x80 up from giving a negative remainder. For example,
    // 'a' is 97 and picks operation 2.
    const unsigned op = static_cast<unsigned char>(command[0]) % 5;
    const std::string_view path = command.substr(1);
    ResolvedPath r;
    switch (op) {
      case 0: Resolve(path, PathUse::Entry, false, r); break;
      case 1: Resolve(path, PathUse::Directory, false, r); break;
      case 2: Resolve(path, PathUse::Directory, true, r); break;
      case 3: CheckAttributes(path); break;
      default: CheckChangeDir(path); break;
    }
    CheckCurrentDirs();
  }
  return 0;
}
