/* copy_floor: the least an uninstall's rewrite of a list can cost, as
 * cat LIST > TMP && sync TMP && mv TMP LIST && sync DIR would do it, with the
 * flushes kmsetup makes: the bytes of LIST copied into TMP beside it in
 * 128 KiB blocks, TMP flushed, renamed over LIST, the directory flushed.
 *   copy_floor LIST [INSIDE]
 * Prints the seconds from opening LIST until the directory is flushed, or
 * appends them to the file INSIDE. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void Die(const char *what) {
  perror(what);
  exit(1);
}

static double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: copy_floor LIST [INSIDE]\n");
    return 2;
  }
  const char *list = argv[1];
  char tmp[4096], dir[4096];
  snprintf(tmp, sizeof tmp, "%s.floor", list);
  snprintf(dir, sizeof dir, "%s", list);
  const double start = Now();
  const int in = open(list, O_RDONLY | O_CLOEXEC);
  if (in < 0) Die("open list");
  const int out = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) Die("open tmp");
  static char block[128 * 1024];
  for (;;) {
    const ssize_t n = read(in, block, sizeof block);
    if (n < 0) Die("read");
    if (n == 0) break;
    if (write(out, block, (size_t)n) != n) Die("write");
  }
  if (fsync(out) != 0) Die("fsync tmp");
  if (close(out) != 0 || close(in) != 0) Die("close");
  if (rename(tmp, list) != 0) Die("rename");
  const int d = open(dirname(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) Die("open dir");
  if (fsync(d) != 0) Die("fsync dir");
  close(d);
  const double took = Now() - start;
  FILE *out_file = argc == 3 ? fopen(argv[2], "a") : stdout;
  if (!out_file) Die("open INSIDE");
  fprintf(out_file, "%.6f\n", took);
  return fclose(out_file) == 0 ? 0 : 1;
}
