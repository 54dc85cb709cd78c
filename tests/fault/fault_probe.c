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
  char a[4096], b[4096], self[64];
  snprintf(a, sizeof a, "%s/a", argv[1]);
  snprintf(b, sizeof b, "%s/b", argv[1]);
  struct stat st;
  char target[64];

  /* Not counted: system trees, devices. */
  int sys = open("/etc/passwd", O_RDONLY);
  if (sys >= 0) close(sys);
  fstatat(AT_FDCWD, "/usr", &st, 0);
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
  int dir = openat(AT_FDCWD, argv[1], O_RDONLY | O_DIRECTORY);
  Report("openat", dir);
  Report("fstatat", fstatat(dir, "a", &st, AT_SYMLINK_NOFOLLOW));
  Report("renameat", renameat(dir, "a", dir, "b"));
  if (symlinkat("b", dir, "l") != 0) return 5;
  Report("readlinkat", (long)readlinkat(dir, "l", target, sizeof target));
  Report("linkat", linkat(AT_FDCWD, b, dir, "c", 0));
  if (mkdirat(dir, "d", 0755) != 0) return 6;
  int sub = openat(dir, "d", O_RDONLY | O_DIRECTORY);
  Report("openat_d", sub);
  Report("fchdir", sub < 0 ? -1 : fchdir(sub));
  /* A descriptor's own name in /proc stands for its file. */
  snprintf(self, sizeof self, "/proc/self/fd/%d", dir);
  int again = openat(AT_FDCWD, self, O_RDONLY | O_DIRECTORY);
  Report("proc", again);
  int pinned = openat(dir, "b", O_PATH);
  Report("pinned", pinned);
  Report("pinclose", pinned < 0 ? -1 : close(pinned));
  Report("rmdir", unlinkat(dir, "d", AT_REMOVEDIR));
  Report("unlink", unlinkat(dir, "b", 0));
  return 0;
}
