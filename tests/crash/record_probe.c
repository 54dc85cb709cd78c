/* A tiny program for the recorder's own test: each kind of call the
 * recorder knows, on files below the folder given as argument, and the
 * same kinds outside it, which must not be recorded. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char path_buf[8][4096];

static const char* In(int slot, const char* dir, const char* name) {
  snprintf(path_buf[slot], sizeof path_buf[slot], "%s/%s", dir, name);
  return path_buf[slot];
}

static int Calls(const char* dir) {
  int fd = open(In(0, dir, "a"), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "hello ", 6) != 6 || pwrite(fd, "HE", 2, 0) != 2) return 1;
  int copy = dup(fd);
  if (copy < 0 || write(copy, "world\n", 6) != 6 || fsync(copy) != 0) return 1;
  close(copy);
  if (ftruncate(fd, 11) != 0 || fdatasync(fd) != 0) return 1;
  close(fd);
  fd = open(In(0, dir, "a"), O_WRONLY | O_APPEND);
  if (fd < 0 || write(fd, "!\n", 2) != 2) return 1;
  close(fd);
  if (mkdir(In(1, dir, "d"), 0755) != 0 || link(In(0, dir, "a"), In(2, dir, "d/b")) != 0) return 1;
  if (rename(In(0, dir, "a"), In(3, dir, "c")) != 0) return 1;
  int dfd = open(dir, O_RDONLY | O_DIRECTORY);
  if (dfd < 0 || fsync(dfd) != 0) return 1;
  if (renameat2(dfd, "c", dfd, "d/b", RENAME_EXCHANGE) != 0) return 1;
  fd = openat(dfd, "e", O_RDWR | O_CREAT | O_EXCL, 0644);
  if (fd < 0 || write(fd, "e", 1) != 1) return 1;
  close(fd);
  if (unlinkat(dfd, "e", 0) != 0) return 1;
  close(dfd);
  if (mkdir(In(4, dir, "gone"), 0755) != 0 || rmdir(In(4, dir, "gone")) != 0) return 1;
  if (unlink(In(3, dir, "c")) != 0) return 1;
  /* A file made without a name and given one when it is whole. */
  fd = open(dir, O_TMPFILE | O_WRONLY, 0644);
  if (fd < 0 || write(fd, "t", 1) != 1 || fsync(fd) != 0) return 1;
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, AT_FDCWD, In(5, dir, "t"), AT_SYMLINK_FOLLOW) != 0) return 1;
  close(fd);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  /* argv[1] is recorded, argv[2] is not; a relative path below argv[1] too. */
  if (Calls(argv[2]) != 0 || Calls(argv[1]) != 0) return 1;
  if (chdir(argv[1]) != 0) return 1;
  int fd = open("rel", O_WRONLY | O_CREAT, 0644);
  if (fd < 0 || write(fd, "r", 1) != 1) return 1;
  close(fd);
  return 0;
}
