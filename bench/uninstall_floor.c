/* uninstall_floor: the whole file work of an uninstall done by a plain C
 * program, the baseline of a small list's uninstall in bench/run.sh. Started
 * in the module folder, like KMSETUP.EXE, with KMSETUP_DRIVE_C the host
 * folder of drive C:, it
 *   reads the first line of KELMOOR.CFG (the host game's folder, C:\...),
 *   copies 3RDPARTY.DAT there without the module's entry (the entry's line
 *   and the line after it) into TEMP.FIL here, flushes it, renames it over
 *   the list and flushes the host game's folder,
 *   unlinks the module's five files, flushes this folder, unlinks
 *   KMSETUP.EXE, flushes this folder again, removes it and flushes the host
 *   game's folder.
 * The list is read whole: it is meant for small lists. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "module_entry.h"

static void Die(const char *what) {
  perror(what);
  exit(1);
}

static void FsyncFolder(const char *path) {
  const int d = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0 || close(d) != 0) Die(path);
}

int main(void) {
  const char *drive = getenv("KMSETUP_DRIVE_C");
  if (!drive) {
    fprintf(stderr, "uninstall_floor: KMSETUP_DRIVE_C is not set\n");
    return 2;
  }
  /* The host folder: the configuration's first line, C: mapped onto the drive. */
  char cfg[512];
  int fd = open("KELMOOR.CFG", O_RDONLY | O_CLOEXEC);
  if (fd < 0) Die("KELMOOR.CFG");
  const ssize_t got = read(fd, cfg, sizeof cfg - 1);
  if (got < 3 || close(fd) != 0) Die("read KELMOOR.CFG");
  cfg[got] = 0;
  cfg[strcspn(cfg, "\r\n")] = 0;
  char lord[3072], list[4096], module[4096];
  snprintf(lord, sizeof lord, "%s%s", drive, cfg + 2);
  for (char *p = lord; *p; ++p)
    if (*p == '\\') *p = '/';
  snprintf(list, sizeof list, "%s/3RDPARTY.DAT", lord);
  snprintf(module, sizeof module, "%s/KELMOOR", lord);

  fd = open(list, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) Die(list);
  char *text = malloc((size_t)st.st_size + 1);
  if (!text) Die("malloc");
  size_t len = 0;
  while (len < (size_t)st.st_size) {
    const ssize_t n = read(fd, text + len, (size_t)st.st_size - len);
    if (n < 0) Die("read list");
    if (n == 0) break;
    len += (size_t)n;
  }
  close(fd);
  text[len] = 0;
  size_t cut, cut_end;
  FindEntry(text, len, &cut, &cut_end);
  const int out = open("TEMP.FIL", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Die("TEMP.FIL");
  struct iovec parts[2] = {{text, cut}, {text + cut_end, len - cut_end}};
  if (writev(out, parts, 2) != (ssize_t)(cut + len - cut_end)) Die("write TEMP.FIL");
  if (fsync(out) != 0 || close(out) != 0) Die("flush TEMP.FIL");
  if (rename("TEMP.FIL", list) != 0) Die("rename");
  FsyncFolder(lord);

  for (size_t i = 0; i < kModuleFileCount; ++i)
    if (unlink(kModuleFiles[i]) != 0) Die(kModuleFiles[i]);
  FsyncFolder(".");
  if (unlink("KMSETUP.EXE") != 0) Die("KMSETUP.EXE");
  FsyncFolder(".");
  if (rmdir(module) != 0) Die(module);
  FsyncFolder(lord);
  return 0;
}
