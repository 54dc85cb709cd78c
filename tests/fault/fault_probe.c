/* A tiny program for the fault library's own test: one host call of each
 * kind the library counts, in a fixed order, and some it must not count.
 * Prints one line per step, "<step> <result> <errno name>", on stdout. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char* ErrnoName(int e) {
  switch (e) {
    case 0: return "0";
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case EROFS: return "EROFS";
    case EMFILE: return "EMFILE";
    case EBADF: return "EBADF";
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    default: return "other";
  }
}

static void Report(const char* step, long result) {
  char line[128];
  int n = snprintf(line, sizeof line, "%s %ld %s\n", step, result, result < 0 ? ErrnoName(errno) : "0");
  /* Standard output is a pipe: the library must not count this write. */
  if (write(1, line, (size_t)n) != n) _exit(3);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char a[4096], b[4096], d[4096];
  snprintf(a, sizeof a, "%s/a", argv[1]);
  snprintf(b, sizeof b, "%s/b", argv[1]);
  snprintf(d, sizeof d, "%s/d", argv[1]);
  struct stat st;

  /* Not counted: system trees, devices. */
  int sys = open("/etc/passwd", O_RDONLY);
  if (sys >= 0) close(sys);
  stat("/usr", &st);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    if (write(null, "x", 1) != 1) return 4;
    close(null);
  }

  int fd = open(a, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Report("open", fd);
  Report("write", fd < 0 ? -1 : (long)write(fd, "hello\n", 6));
  Report("fsync", fd < 0 ? -1 : fsync(fd));
  Report("fdatasync", fd < 0 ? -1 : fdatasync(fd));
  int closed = fd < 0 ? -1 : close(fd);
  Report("close", closed);
  /* Closed even when the close reported a failure. */
  Report("closed", fd < 0 ? -1 : fcntl(fd, F_GETFD));
  Report("stat", stat(a, &st));
  Report("lstat", lstat(a, &st));
  Report("fstatat", fstatat(AT_FDCWD, a, &st, 0));
  Report("rename", rename(a, b));
  mkdir(d, 0755);
  Report("chdir", chdir(d));
  int dirfd = open(argv[1], O_RDONLY | O_DIRECTORY);
  Report("openat", dirfd < 0 ? -1 : openat(dirfd, "b", O_RDONLY));
  Report("rmdir", unlinkat(dirfd, "d", AT_REMOVEDIR));
  Report("unlink", unlink(b));
  return 0;
}
