/* What both uninstall floors of bench/run.sh know of the module: its entry
 * in 3RDPARTY.DAT, the files of its folder, and how the entry is found in a
 * list read whole. */
#include <stddef.h>
#include <string.h>

static const char kEntry[] = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *\r\n";
static const char *const kModuleFiles[] = {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG",
                                           "LOCCHAT.TXT"};
enum { kModuleFileCount = sizeof kModuleFiles / sizeof *kModuleFiles };

/* The entry's line where a line starts in `text` (`len` bytes, ended by a
 * NUL), and the name line after it: the bytes [*cut, *cut_end) go; both are
 * `len` where there is no entry. */
static void FindEntry(const char *text, size_t len, size_t *cut, size_t *cut_end) {
  *cut = *cut_end = len;
  for (const char *p = text; (p = strstr(p, kEntry)) != NULL; ++p)
    if (p == text || p[-1] == '\n') {
      const char *after = strchr(p + sizeof kEntry - 1, '\n');
      *cut = (size_t)(p - text);
      *cut_end = after ? (size_t)(after + 1 - text) : len;
      return;
    }
}
