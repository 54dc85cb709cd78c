/* What the two libraries preloaded into the real binary share: the crash
 * recorder (tests/crash/km_record.c) and the fault library
 * (tests/fault/km_fault.c). Both run inside the program's host calls, so
 * nothing here allocates or uses stdio: plain system calls only. */
#ifndef KM_SUPPORT_PRELOAD_H
#define KM_SUPPORT_PRELOAD_H

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Whether `path` is `dir` (of `dir_len` characters) or lies below it. */
static inline int KmUnderDir(const char* path, const char* dir, size_t dir_len) {
  return strncmp(path, dir, dir_len) == 0 && (path[dir_len] == '/' || path[dir_len] == '\0');
}

/* The path descriptor `fd` stands for, as the kernel tells it, ended by a
 * NUL in `out`; its length, or -1 (and "") when it cannot be told. */
static inline ssize_t KmFdPath(int fd, char* out, size_t size) {
  out[0] = '\0';
  if (fd < 0 || size < 2) return -1;
  char link[32] = "/proc/self/fd/";
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + fd % 10);
    fd /= 10;
  } while (fd > 0);
  size_t len = strlen(link);
  while (n > 0) link[len++] = digits[--n];
  link[len] = '\0';
  ssize_t got = readlink(link, out, size - 1);
  if (got < 0) return -1;
  out[got] = '\0';
  return got;
}

/* Writes all of `data` through `write_fn` (the real write), again after an
 * interruption; gives up at a failure, for a log is no reason to fail. */
static inline void KmWriteAll(ssize_t (*write_fn)(int, const void*, size_t), int fd, const char* data,
                              size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t w = write_fn(fd, data + done, size - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += (size_t)w;
  }
}

/* Opens the log file `path` for appending through the real open and close,
 * on a descriptor from 900 up, out of the way of those the program gets;
 * -1 when there is no path or it cannot be opened. */
static inline int KmOpenLog(const char* path, int (*open_fn)(const char*, int, ...), int (*close_fn)(int)) {
  if (path == NULL || *path == '\0' || open_fn == NULL) return -1;
  int fd = open_fn(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 900);
  if (high >= 0) {
    close_fn(fd);
    fd = high;
  }
  return fd;
}

/* Whether an open with these flags takes a mode argument. */
static inline int KmNeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* In a wrapper of an open declared with "...": its mode, 0 when it has none. */
#define KM_MODE_ARG(flags)          \
  mode_t mode = 0;                  \
  if (KmNeedsMode(flags)) {         \
    va_list ap;                     \
    va_start(ap, flags);            \
    mode = (mode_t)va_arg(ap, int); \
    va_end(ap);                     \
  }

#endif
