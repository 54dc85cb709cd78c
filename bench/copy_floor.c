/* copy_floor: the least a rewrite of a list can cost, as
 * cat LIST > TMP && sync TMP && mv TMP LIST && sync DIR would do it, with the
 * flushes kmsetup makes: the bytes of LIST copied into TMP beside it in
 * 1 MiB blocks (page-aligned, so every write but the last ends on a page),
 * then TAIL if given, TMP flushed, renamed over LIST, the folder flushed.
 *   copy_floor LIST [TAIL]
 * Without TAIL it is the uninstall's floor (the same bytes read and written);
 * with the module's entry as TAIL, the install's (old bytes plus the entry). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 1 << 20 };

static void Die(const char *what) {
  perror(what);
  exit(1);
}

static void WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) Die("write");
    p += w;
    n -= (size_t)w;
  }
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: copy_floor LIST [TAIL]\n");
    return 2;
  }
  const char *list = argv[1];
  char tmp[4096], dir[4096];
  snprintf(tmp, sizeof tmp, "%s.floor", list);
  snprintf(dir, sizeof dir, "%s", list);
  const int in = open(list, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("open list");
  const int out = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) Die("open tmp");
  static _Alignas(4096) char block[kBlock];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0) Die("read");
    if (n == 0) break;
    WriteAll(out, block, (size_t)n);
  }
  if (argc == 3) WriteAll(out, argv[2], strlen(argv[2]));
  if (fsync(out) != 0) Die("fsync tmp");
  if (close(out) != 0 || close(in) != 0) Die("close");
  if (rename(tmp, list) != 0) Die("rename");
  const int d = open(dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) Die("open dir");
  if (fsync(d) != 0) Die("fsync dir");
  return close(d) == 0 ? 0 : 1;
}
