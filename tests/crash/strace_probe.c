/* A small program for the strace recorder's own test: each kind of call
 * the recorder follows, on files below the folder given as the first
 * argument and the same outside it (the second), all through descriptors
 * and names relative to them, as the installer's DOS layer makes them; and
 * calls the record must leave out (the terminal, a device, a file only
 * read). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

static int Fail(int line) {
  fprintf(stderr, "strace_probe: step at line %d failed\n", line);
  return 1;
}
#define CHECK(cond) \
  if (!(cond)) return Fail(__LINE__)

static int Unnamed(int dir, const char* name, const char* byte, int by_proc) {
  int fd = openat(dir, ".", O_TMPFILE | O_RDWR, 0600);
  CHECK(fd >= 0 && write(fd, byte, 1) == 1);
  if (by_proc) {
    CHECK(fchmod(fd, 0644) == 0 && fsync(fd) == 0);
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  /* A name given through the descriptor itself needs a capability not
   * every run has; through /proc it needs none. */
  if (by_proc || linkat(fd, "", dir, name, AT_EMPTY_PATH) != 0) {
    CHECK(linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0);
  }
  close(fd);
  return 0;
}

static int Calls(const char* path) {
  int dir = open(path, O_RDONLY | O_DIRECTORY);
  CHECK(dir >= 0);
  int fd = openat(dir, "a", O_WRONLY | O_CREAT | O_TRUNC, 0640);
  CHECK(fd >= 0 && write(fd, "hello ", 6) == 6 && pwrite(fd, "HE", 2, 0) == 2);
  struct iovec v[2] = {{"wor", 3}, {"ld\n", 3}};
  CHECK(writev(fd, v, 2) == 6);
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  CHECK(copy >= 0 && lseek(copy, 3, SEEK_SET) == 3 && write(copy, "L", 1) == 1 && fdatasync(copy) == 0);
  close(copy);
  CHECK(fchmod(fd, 0600) == 0 && fchown(fd, geteuid(), getegid()) == 0 && fsync(fd) == 0);
  close(fd);
  fd = openat(dir, "a", O_WRONLY | O_APPEND);
  CHECK(fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 && write(fd, "!\n", 2) == 2);
  int both = openat(dir, "a", O_RDWR);
  char got[5];
  CHECK(both >= 0 && read(both, got, 5) == 5 && write(both, "_", 1) == 1);
  close(both);
  close(fd);
  char a[4096];
  snprintf(a, sizeof a, "%s/a", path);
  CHECK(truncate(a, 13) == 0);
  CHECK(mkdirat(dir, "d", 0755) == 0 && linkat(dir, "a", dir, "d/b", 0) == 0 && renameat(dir, "a", dir, "c") == 0);
  fd = openat(dir, "d/x", O_WRONLY | O_CREAT, 0644);
  CHECK(fd >= 0 && write(fd, "x", 1) == 1);
  close(fd);
  CHECK(renameat2(dir, "c", dir, "d/x", RENAME_EXCHANGE) == 0 && renameat2(dir, "c", dir, "n", RENAME_NOREPLACE) == 0);
  CHECK(fsync(dir) == 0);
  if (Unnamed(dir, "t", "t", 1) != 0 || Unnamed(dir, "u", "u", 0) != 0) return 1;
  CHECK(fchmodat(dir, "u", 0640, 0) == 0 && fchownat(dir, "u", (uid_t)-1, getegid(), 0) == 0);
  fd = openat(dir, "e", O_RDWR | O_CREAT | O_EXCL, 0644);
  CHECK(fd >= 0 && write(fd, "e", 1) == 1);
  close(fd);
  CHECK(unlinkat(dir, "e", 0) == 0 && mkdirat(dir, "gone", 0755) == 0 && unlinkat(dir, "gone", AT_REMOVEDIR) == 0);
  fd = openat(dir, "n", O_WRONLY | O_TRUNC);
  CHECK(fd >= 0 && write(fd, "N", 1) == 1);
  close(fd);
  CHECK(syncfs(dir) == 0);
  close(dir);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  /* Left out of the record: the terminal or pipe, a device, a file only read. */
  int null = open("/dev/null", O_WRONLY);
  if (write(2, "", 0) != 0 || null < 0 || write(null, "z", 1) != 1) return Fail(__LINE__);
  close(null);
  int self = open(argv[0], O_RDONLY);
  char head[4];
  if (self < 0 || read(self, head, 4) != 4) return Fail(__LINE__);
  close(self);
  if (Calls(argv[2]) != 0 || Calls(argv[1]) != 0) return 1;
  /* Names relative to the current folder, and a link followed to its file. */
  if (chdir(argv[1]) != 0) return Fail(__LINE__);
  int fd = open("rel", O_WRONLY | O_CREAT, 0644);
  if (fd < 0 || write(fd, "r", 1) != 1) return Fail(__LINE__);
  close(fd);
  fd = open("link", O_WRONLY | O_APPEND);
  if (fd < 0 || write(fd, "+", 1) != 1) return Fail(__LINE__);
  close(fd);
  if (rename("rel", "rel2") != 0) return Fail(__LINE__);
  sync();
  return 0;
}
