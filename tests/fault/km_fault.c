/* Fault injection for the end-to-end tests, preloaded into the real binary.
 *
 * Wraps the C library's functions behind the program's host seam (the list
 * in src/platform/host/host_calls.def, read here too, so that every entry is
 * covered), counts the calls that concern files and directories, one
 * sequence per entry, and fails the chosen one or kills the process at it:
 *
 *   KM_FAULT_CALL   an entry of the seam on files and directories (openat,
 *                   read, write, close, fsync, lseek, ftruncate, fstat,
 *                   fchown, fchmod, fstatat, readlinkat, linkat, renameat2,
 *                   unlinkat, fchdir, getdents64, flock),
 *                   or "any" for
 *                   one sequence over all of those; an entry on descriptors
 *                   used on the terminal as tty_<entry> (tty_open of
 *                   /dev/tty, tty_read, tty_write, tty_fstat, ...); or one of
 *                   the terminal and process entries (isatty, tcgetattr,
 *                   tcsetattr, ioctl, poll, pipe, fcntl, sigaction, getcwd,
 *                   getenv, newlocale, ...), every call of which is counted
 *   KM_FAULT_N      1-based index in that sequence; 0 or unset: count only
 *   KM_FAULT_ERRNO  ENOENT | ENOTDIR | ENOSPC | EIO | EACCES | EROFS | EMFILE
 *                   | ENOMEM | EINVAL | ENOLCK | EPERM (default EIO)
 *   KM_FAULT_ACTION fail (default) | kill (SIGKILL before the call is made) |
 *                   stop (SIGSTOP before the call, which is made once the
 *                   process is continued: a run held in the middle of its work)
 *   KM_FAULT_EINTR  1: every counted call first fails once with EINTR, as
 *                   if a signal had come in; it is then passed on when made
 *                   again
 *   KM_FAULT_LOG    file that gets one line per counted call:
 *                   "<entry> <index> <action> <detail>", action "-" for a
 *                   call passed on, "fail:<ERRNO>", "kill" or "stop" for the
 *                   chosen one
 *
 * Other spellings of the same calls (openat64, fstatat64, renameat, ...)
 * count as the entry they stand for; a path /proc/self/fd/<n> stands for the
 * file descriptor n stands for (a file without a name is linked in by one).
 * Calls on pipes (standard output and error
 * among them), other devices and the system's own trees (but /dev/shm, where
 * a test may put a drive) are not counted. A descriptor opened with O_PATH
 * shows as "(path)" where others show how they were opened. Everything here runs inside the
 * program's host calls, possibly in its signal handlers: no allocation, no
 * stdio, only plain system calls. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "support/preload.h"

/* One family per entry of the seam, in its order, then the same again for
 * the entries' calls on the terminal (tty_<entry>). */
enum Family {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) kFamily_##name,
#include "platform/host/host_calls.def"
#undef HOST_CALL
  kEntries,
  kFamilies = 2 * kEntries
};
static const char* const kEntryNames[kEntries] = {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) #name,
#include "platform/host/host_calls.def"
#undef HOST_CALL
};
/* The terminal and process entries, whose every call is counted. */
#define KM_KIND_HOST_PATH(p) 0
#define KM_KIND_HOST_PATH2(p, q) 0
#define KM_KIND_HOST_AT(d, p) 0
#define KM_KIND_HOST_AT2(d, p, q) 0
#define KM_KIND_HOST_FD(fd) 0
#define KM_KIND_HOST_NONE 1
static const char kProcessEntry[kEntries] = {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) KM_KIND_##subject,
#include "platform/host/host_calls.def"
#undef HOST_CALL
};
enum { kAnyFamily = kFamilies, kNoFamily = -1 };

static int TtyFamily(int family) { return kEntries + family; }

/* Only calls on files and directories make up the sequence of "any". */
static int FileFamily(int family) { return family < kEntries && !kProcessEntry[family]; }

static int SameFamilyName(const char* name, int family) {
  if (family < kEntries) return strcmp(name, kEntryNames[family]) == 0;
  return strncmp(name, "tty_", 4) == 0 && strcmp(name + 4, kEntryNames[family - kEntries]) == 0;
}

static const struct {
  const char* name;
  int value;
} kErrnos[] = {{"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"ENOSPC", ENOSPC}, {"EIO", EIO},
               {"EACCES", EACCES}, {"EROFS", EROFS},     {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},
               {"EINVAL", EINVAL}, {"ENOLCK", ENOLCK}, {"EPERM", EPERM}};

static struct {
  int ready;
  int busy; /* inside the library: calls made from here are passed on */
  int target;
  long n;
  int error;
  const char* error_name;
  int kill;
  int stop;
  int eintr;
  int interrupted; /* the last counted call was failed with EINTR */
  int log_fd;
  long count[kFamilies];
  long any_count;
} km = {.target = kNoFamily, .log_fd = -1};

/* ---- the table of wrapped functions ----
 *
 * The seam's entries that concern files (subject other than HOST_NONE) and
 * the other spellings of them, each as (symbol, family, result, parameters,
 * arguments, subject, failed). The subject says how a call is judged:
 * HOST_PATH(p) and HOST_PATH2(p, q) by the path, HOST_AT(dirfd, p) by a
 * path relative to a directory, HOST_FD(fd) by the file the
 * descriptor stands for. */
#define KM_PLAIN_HOST_PATH(p) KM_WRAP
#define KM_PLAIN_HOST_PATH2(p, q) KM_WRAP
#define KM_PLAIN_HOST_AT(d, p) KM_WRAP
#define KM_PLAIN_HOST_AT2(d, p, q) KM_WRAP
#define KM_PLAIN_HOST_FD(fd) KM_WRAP
#define KM_PLAIN_HOST_NONE KM_WRAP
#define KM_WRAP(...) X(__VA_ARGS__)
#define KM_SKIP(...)
#define KM_SELECT(select, ...) select(__VA_ARGS__)
#define KM_SEAM_ENTRY(name, result, parameters, arguments, subject, failed) \
  KM_SELECT(KM_PLAIN_##subject, name, name, result, parameters, arguments, subject, failed)

#define KM_OTHER_SPELLINGS                                                                              \
  X(fdatasync, fsync, int, (int fd), (fd), HOST_FD(fd), -1)                                           \
  X(creat, open, int, (const char* path, mode_t mode), (path, mode), HOST_PATH(path), -1)             \
  X(creat64, open, int, (const char* path, mode_t mode), (path, mode), HOST_PATH(path), -1)           \
  X(__open_2, open, int, (const char* path, int flags), (path, flags), HOST_PATH(path), -1)           \
  X(__open64_2, open, int, (const char* path, int flags), (path, flags), HOST_PATH(path), -1)         \
  X(__openat_2, openat, int, (int dirfd, const char* path, int flags), (dirfd, path, flags),           \
    HOST_AT(dirfd, path), -1)                                                                          \
  X(__openat64_2, openat, int, (int dirfd, const char* path, int flags), (dirfd, path, flags),         \
    HOST_AT(dirfd, path), -1)                                                                          \
  X(fstatat64, fstatat, int, (int dirfd, const char* path, struct stat64* st, int flags),              \
    (dirfd, path, st, flags), HOST_AT(dirfd, path), -1)                                                \
  X(statx, fstatat, int, (int dirfd, const char* path, int flags, unsigned mask, struct statx* st),    \
    (dirfd, path, flags, mask, st), HOST_AT(dirfd, path), -1)                                          \
  X(__fxstatat, fstatat, int, (int ver, int dirfd, const char* path, struct stat* st, int flags),      \
    (ver, dirfd, path, st, flags), HOST_AT(dirfd, path), -1)                                           \
  X(__fxstatat64, fstatat, int, (int ver, int dirfd, const char* path, struct stat64* st, int flags),  \
    (ver, dirfd, path, st, flags), HOST_AT(dirfd, path), -1)                                           \
  X(renameat, renameat2, int, (int fromfd, const char* from, int tofd, const char* to),               \
    (fromfd, from, tofd, to), HOST_AT2(fromfd, from, to), -1)

/* The versioned entry points of binaries built against older C libraries. */
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);

/* The real functions, found once: those of the table, and those the
 * C library declares with "...", wrapped by hand below. */
#define X(symbol, family, result, parameters, arguments, subject, failed) static result(*real_##symbol) parameters;
#define HOST_CALL KM_SEAM_ENTRY
#define HOST_CALL_VARIADIC(...)
#include "platform/host/host_calls.def"
#undef HOST_CALL
KM_OTHER_SPELLINGS
#undef X
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real_ioctl)(int, unsigned long, ...);
static int (*real_fcntl)(int, int, ...);
static int (*real_fcntl64)(int, int, ...);
static long (*real_syscall)(long, ...);
static int (*real_prctl)(int, ...);

/* Through a data pointer: ISO C has no cast from void* to a function pointer. */
#define FIND(name) (*(void**)(&real_##name) = dlsym(RTLD_NEXT, #name))

static void FindRealFunctions(void) {
#define X(symbol, family, result, parameters, arguments, subject, failed) FIND(symbol);
#define HOST_CALL KM_SEAM_ENTRY
#define HOST_CALL_VARIADIC(...)
#include "platform/host/host_calls.def"
#undef HOST_CALL
  KM_OTHER_SPELLINGS
#undef X
  FIND(open); FIND(open64); FIND(openat); FIND(openat64);
  FIND(ioctl); FIND(fcntl); FIND(fcntl64); FIND(syscall); FIND(prctl);
}

static long ParseCount(const char* s) {
  long v = 0;
  if (s == NULL) return 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (*s - '0');
  return v;
}

static void Init(void) {
  if (km.ready) return;
  km.busy = 1;
  FindRealFunctions();
  const char* call = getenv("KM_FAULT_CALL");
  if (call != NULL) {
    if (strcmp(call, "any") == 0) km.target = kAnyFamily;
    for (int f = 0; f < kFamilies; ++f)
      if (SameFamilyName(call, f)) km.target = f;
  }
  km.n = ParseCount(getenv("KM_FAULT_N"));
  km.error = EIO;
  km.error_name = "EIO";
  const char* error = getenv("KM_FAULT_ERRNO");
  for (size_t i = 0; error != NULL && i < sizeof kErrnos / sizeof kErrnos[0]; ++i) {
    if (strcmp(error, kErrnos[i].name) == 0) {
      km.error = kErrnos[i].value;
      km.error_name = kErrnos[i].name;
    }
  }
  const char* action = getenv("KM_FAULT_ACTION");
  km.kill = action != NULL && strcmp(action, "kill") == 0;
  km.stop = action != NULL && strcmp(action, "stop") == 0;
  const char* eintr = getenv("KM_FAULT_EINTR");
  km.eintr = eintr != NULL && strcmp(eintr, "1") == 0;
  km.log_fd = KmOpenLog(getenv("KM_FAULT_LOG"), real_open, real_close);
  km.ready = 1;
  km.busy = 0;
}

__attribute__((constructor)) static void KmFaultStart(void) { Init(); }

/* ---- what counts ---- */

static int UnderDir(const char* path, const char* dir) { return KmUnderDir(path, dir, strlen(dir)); }

static int CountedPath(const char* path) {
  static const char* const kSystemDirs[] = {"/dev", "/proc", "/sys", "/etc", "/usr",
                                            "/lib", "/lib32", "/lib64", "/libx32"};
  if (path == NULL) return 0;
  /* Shared memory is a file system like any other: a second drive may lie there. */
  if (UnderDir(path, "/dev/shm")) return 1;
  for (size_t i = 0; i < sizeof kSystemDirs / sizeof kSystemDirs[0]; ++i)
    if (UnderDir(path, kSystemDirs[i])) return 0;
  return 1;
}

/* ---- the log line ---- */

struct Line {
  char text[1400];
  size_t len;
};

static void Put(struct Line* l, const char* s) {
  while (*s != '\0' && l->len < sizeof l->text - 2) l->text[l->len++] = *s++;
}

static void PutNumber(struct Line* l, long v) {
  char digits[24];
  int n = 0;
  if (v < 0) {
    Put(l, "-");
    v = -v;
  }
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0 && l->len < sizeof l->text - 2) l->text[l->len++] = digits[--n];
}

/* The path a descriptor stands for. */
static void PutFdPath(struct Line* l, int fd) {
  char target[1024];
  KmFdPath(fd, target, sizeof target);
  Put(l, target);
}

/* ... and how it was opened. */
static void PutFd(struct Line* l, int fd) {
  PutFdPath(l, fd);
  int flags = fcntl(fd, F_GETFL);
  int mode = flags < 0 ? -1 : (flags & O_ACCMODE);
  if (flags >= 0 && (flags & O_PATH)) {
    Put(l, " (path)");
    return;
  }
  Put(l, mode == O_RDONLY ? " (r)" : mode == O_WRONLY ? " (w)" : mode == O_RDWR ? " (rw)" : " (?)");
}

/* A descriptor of a file, directory or link (held with O_PATH) outside the
 * system's own trees. */
static int CountedFd(int fd) {
  struct stat st;
  if (fd < 0 || fd == km.log_fd) return 0;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) return 0;
  struct Line path = {.len = 0};
  PutFdPath(&path, fd);
  path.text[path.len] = '\0';
  return CountedPath(path.text);
}

/* The descriptor a name in /proc/self/fd stands for; -1 for any other name. */
static int ProcFd(const char* path) {
  static const char kProcFd[] = "/proc/self/fd/";
  if (strncmp(path, kProcFd, sizeof kProcFd - 1) != 0) return -1;
  const char* digits = path + sizeof kProcFd - 1;
  long fd = 0;
  if (*digits == '\0') return -1;
  for (; *digits != '\0'; ++digits) {
    if (*digits < '0' || *digits > '9' || fd > 1000000) return -1;
    fd = fd * 10 + (*digits - '0');
  }
  return (int)fd;
}

/* A path given relative to a directory descriptor, as one path; a name in
 * /proc/self/fd as the file of its descriptor. */
static void PutAtPath(struct Line* l, int dirfd, const char* path) {
  if (path[0] == '/' && ProcFd(path) >= 0) {
    PutFdPath(l, ProcFd(path));
    return;
  }
  if (path[0] != '/' && dirfd != AT_FDCWD) {
    PutFdPath(l, dirfd);
    if (path[0] != '\0') Put(l, "/");
  }
  Put(l, path);
}

enum Verdict { kPass, kFail, kInterrupt };

/* Counts one call (the caller has checked it concerns a file or directory),
 * logs it, and says whether to fail it; kills the process when told to. */
static enum Verdict Count(int family, const struct Line* detail) {
  /* The call made again after the interruption is counted as the call. A
   * close is not made again (the descriptor is gone all the same): it is
   * counted, and interrupted, at once. */
  if (km.eintr && family != kFamily_close) {
    if (!km.interrupted) {
      km.interrupted = 1;
      return kInterrupt;
    }
    km.interrupted = 0;
  }
  long index = ++km.count[family];
  long any = FileFamily(family) ? ++km.any_count : 0;
  int chosen = km.n > 0 && ((km.target == family && index == km.n) ||
                            (km.target == kAnyFamily && any == km.n));
  if (km.log_fd >= 0) {
    struct Line l = {.len = 0};
    if (family >= kEntries) Put(&l, "tty_");
    Put(&l, kEntryNames[family % kEntries]);
    Put(&l, " ");
    PutNumber(&l, index);
    Put(&l, " ");
    if (!chosen) {
      Put(&l, "-");
    } else if (km.kill) {
      Put(&l, "kill");
    } else if (km.stop) {
      Put(&l, "stop");
    } else {
      Put(&l, "fail:");
      Put(&l, km.error_name);
    }
    Put(&l, " ");
    for (size_t i = 0; i < detail->len && l.len < sizeof l.text - 2; ++i) l.text[l.len++] = detail->text[i];
    l.text[l.len++] = '\n';
    KmWriteAll(real_write, km.log_fd, l.text, l.len);
  }
  if (km.stop && chosen) kill(getpid(), SIGSTOP);
  if (!chosen || km.stop) return km.eintr && family == kFamily_close ? kInterrupt : kPass;
  if (km.kill) {
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  return kFail;
}

/* Decides about a path call; on kFail errno is already set. */
static enum Verdict PathCall(int family, int dirfd, const char* path, const char* path2) {
  if (km.busy) return kPass;
  if (!km.ready) Init();
  int saved = errno;
  km.busy = 1;
  enum Verdict v = kPass;
  if (path != NULL) {
    struct Line d = {.len = 0};
    PutAtPath(&d, dirfd, path);
    d.text[d.len] = '\0';
    /* A descriptor's own name in /proc: the call is one on that file. */
    static const char kSelfFd[] = "/proc/self/fd/";
    if (strncmp(d.text, kSelfFd, sizeof kSelfFd - 1) == 0) {
      int fd = 0;
      const char* digits = d.text + sizeof kSelfFd - 1;
      for (; *digits >= '0' && *digits <= '9'; ++digits) fd = fd * 10 + (*digits - '0');
      if (*digits == '\0' && CountedFd(fd)) {
        d.len = 0;
        PutFdPath(&d, fd);
        d.text[d.len] = '\0';
      }
    }
    if (family == kFamily_open && strcmp(d.text, "/dev/tty") == 0) {
      v = Count(TtyFamily(family), &d);
    } else if (CountedPath(d.text) && (dirfd == AT_FDCWD || path[0] == '/' || CountedFd(dirfd))) {
      if (path2 != NULL) {
        Put(&d, " -> ");
        Put(&d, path2);
      }
      v = Count(family, &d);
    }
  }
  km.busy = 0;
  errno = v == kFail ? km.error : v == kInterrupt ? EINTR : saved;
  return v;
}

/* A terminal: a character device under /dev/pts or /dev/tty itself. */
static int TtyFd(int fd) {
  struct stat st;
  if (fd < 0 || fd == km.log_fd || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return 0;
  struct Line path = {.len = 0};
  PutFdPath(&path, fd);
  path.text[path.len] = '\0';
  return UnderDir(path.text, "/dev/pts") || strcmp(path.text, "/dev/tty") == 0 ||
         strncmp(path.text, "/dev/tty", 8) == 0;
}

/* A failed close still releases the descriptor, as Linux does. */
static enum Verdict FdCall(int family, int fd) {
  if (km.busy) return kPass;
  if (!km.ready) Init();
  int saved = errno;
  km.busy = 1;
  enum Verdict v = kPass;
  const int file = CountedFd(fd);
  if (file || TtyFd(fd)) {
    struct Line d = {.len = 0};
    PutFd(&d, fd);
    v = Count(file ? family : TtyFamily(family), &d);
    if (v != kPass && family == kFamily_close) real_close(fd);
  }
  km.busy = 0;
  errno = v == kFail ? km.error : v == kInterrupt ? EINTR : saved;
  return v;
}

/* A call of a terminal or process entry: every one is counted. */
static enum Verdict ProcessCall(int family) {
  if (km.busy) return kPass;
  if (!km.ready) Init();
  int saved = errno;
  km.busy = 1;
  const struct Line d = {.len = 0};
  enum Verdict v = Count(family, &d);
  km.busy = 0;
  errno = v == kFail ? km.error : v == kInterrupt ? EINTR : saved;
  return v;
}

/* ---- the interposed calls ---- */

#define HOST_PATH(p) PathCall(family, AT_FDCWD, p, NULL)
#define HOST_PATH2(p, q) PathCall(family, AT_FDCWD, p, q)
#define HOST_AT(dirfd, p) PathCall(family, dirfd, p, NULL)
#define HOST_AT2(dirfd, p, q) PathCall(family, dirfd, p, q)
#define HOST_FD(fd) FdCall(family, fd)
#define HOST_NONE ProcessCall(family)

#define X(symbol, name, result, parameters, arguments, subject, failed) \
  result symbol parameters {                                           \
    const int family = kFamily_##name;                                 \
    if (subject != kPass) return failed;                               \
    return real_##symbol arguments;                                    \
  }
#define HOST_CALL KM_SEAM_ENTRY
#define HOST_CALL_VARIADIC(...)
#include "platform/host/host_calls.def"
#undef HOST_CALL
KM_OTHER_SPELLINGS
#undef X

#define KM_OPENS                                                    \
  Y(open, open, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD) \
  Y(open64, open, (const char* path, int flags, ...), (path, flags, mode), AT_FDCWD) \
  Y(openat, openat, (int dirfd, const char* path, int flags, ...), (dirfd, path, flags, mode), dirfd) \
  Y(openat64, openat, (int dirfd, const char* path, int flags, ...), (dirfd, path, flags, mode), dirfd)

#define Y(symbol, entry, parameters, arguments, dir)                              \
  int symbol parameters {                                                         \
    KM_MODE_ARG(flags);                                                           \
    if (PathCall(kFamily_##entry, dir, path, NULL) != kPass) return -1;           \
    return real_##symbol arguments;                                               \
  }
KM_OPENS
#undef Y

/* The terminal's and descriptors' calls the C library declares with "...":
 * each takes one argument after the request, as the program passes it. */
int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (ProcessCall(kFamily_ioctl) != kPass) return -1;
  return real_ioctl(fd, request, arg);
}

#define Y(symbol)                                      \
  int symbol(int fd, int command, ...) {               \
    va_list ap;                                        \
    va_start(ap, command);                             \
    long arg = va_arg(ap, long);                       \
    va_end(ap);                                        \
    if (ProcessCall(kFamily_fcntl) != kPass) return -1; \
    return real_##symbol(fd, command, arg);            \
  }
Y(fcntl)
Y(fcntl64)
#undef Y

/* The kernel's confinement: the program passes four arguments after the
 * number to syscall, and four after the option to prctl. */
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a1 = va_arg(ap, long), a2 = va_arg(ap, long), a3 = va_arg(ap, long), a4 = va_arg(ap, long);
  va_end(ap);
  if (ProcessCall(kFamily_syscall) != kPass) return -1;
  return real_syscall(number, a1, a2, a3, a4);
}

int prctl(int option, ...) {
  va_list ap;
  va_start(ap, option);
  unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long);
  unsigned long a4 = va_arg(ap, unsigned long), a5 = va_arg(ap, unsigned long);
  va_end(ap);
  if (ProcessCall(kFamily_prctl) != kPass) return -1;
  return real_prctl(option, a2, a3, a4, a5);
}
