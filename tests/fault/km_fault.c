/* Fault injection for the end-to-end tests, preloaded into the real binary.
 *
 * Counts the host calls that concern files and directories, one sequence per
 * call family, and fails the chosen one or kills the process at it:
 *
 *   KM_FAULT_CALL   open | write | close | fsync | rename | unlink | rmdir |
 *                   chdir | stat, or "any" for one sequence over all of them
 *   KM_FAULT_N      1-based index in that sequence; 0 or unset: count only
 *   KM_FAULT_ERRNO  ENOSPC | EIO | EACCES | EROFS | EMFILE (default EIO)
 *   KM_FAULT_ACTION fail (default) | kill (SIGKILL before the call is made)
 *   KM_FAULT_LOG    file that gets one line per counted call:
 *                   "<family> <index> <action> <detail>", action "-" for a
 *                   call passed on, "fail:<ERRNO>" or "kill" for the chosen one
 *
 * Calls on the terminal, pipes, devices and the system's own trees (but
 * /dev/shm, where a test may put a drive) are not counted. Everything here
 * runs inside the program's host calls, possibly in its signal handlers: no
 * allocation, no stdio, only plain system calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum Family { kOpen, kWrite, kClose, kFsync, kRename, kUnlink, kRmdir, kChdir, kStat, kFamilies };
static const char* const kFamilyNames[kFamilies] = {
    "open", "write", "close", "fsync", "rename", "unlink", "rmdir", "chdir", "stat",
};
enum { kAnyFamily = kFamilies, kNoFamily = -1 };

static const struct {
  const char* name;
  int value;
} kErrnos[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EACCES", EACCES}, {"EROFS", EROFS}, {"EMFILE", EMFILE}};

static struct {
  int ready;
  int busy; /* inside the library: calls made from here are passed on */
  int target;
  long n;
  int error;
  const char* error_name;
  int kill;
  int log_fd;
  long count[kFamilies];
  long any_count;
} km = {.target = kNoFamily, .log_fd = -1};

/* The real functions, found once. */
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_openat64)(int, const char*, int, ...);
static int (*real___open_2)(const char*, int);
static int (*real___open64_2)(const char*, int);
static int (*real___openat_2)(int, const char*, int);
static int (*real___openat64_2)(int, const char*, int);
static int (*real_creat)(const char*, mode_t);
static int (*real_creat64)(const char*, mode_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_close)(int);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_rmdir)(const char*);
static int (*real_chdir)(const char*);
static int (*real_fchdir)(int);
static int (*real_stat)(const char*, struct stat*);
static int (*real_stat64)(const char*, struct stat64*);
static int (*real_lstat)(const char*, struct stat*);
static int (*real_lstat64)(const char*, struct stat64*);
static int (*real_fstatat)(int, const char*, struct stat*, int);
static int (*real_fstatat64)(int, const char*, struct stat64*, int);
static int (*real___xstat)(int, const char*, struct stat*);
static int (*real___xstat64)(int, const char*, struct stat64*);
static int (*real___lxstat)(int, const char*, struct stat*);
static int (*real___lxstat64)(int, const char*, struct stat64*);
static int (*real___fxstatat)(int, int, const char*, struct stat*, int);
static int (*real___fxstatat64)(int, int, const char*, struct stat64*, int);
static int (*real_statx)(int, const char*, int, unsigned, struct statx*);

/* Through a data pointer: ISO C has no cast from void* to a function pointer. */
#define FIND(name) (*(void**)(&real_##name) = dlsym(RTLD_NEXT, #name))

static void FindRealFunctions(void) {
  FIND(open); FIND(open64); FIND(openat); FIND(openat64);
  FIND(__open_2); FIND(__open64_2); FIND(__openat_2); FIND(__openat64_2);
  FIND(creat); FIND(creat64);
  FIND(write); FIND(close); FIND(fsync); FIND(fdatasync);
  FIND(rename); FIND(renameat); FIND(renameat2);
  FIND(unlink); FIND(unlinkat); FIND(rmdir); FIND(chdir); FIND(fchdir);
  FIND(stat); FIND(stat64); FIND(lstat); FIND(lstat64); FIND(fstatat); FIND(fstatat64);
  FIND(__xstat); FIND(__xstat64); FIND(__lxstat); FIND(__lxstat64);
  FIND(__fxstatat); FIND(__fxstatat64); FIND(statx);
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
      if (strcmp(call, kFamilyNames[f]) == 0) km.target = f;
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
  const char* log = getenv("KM_FAULT_LOG");
  if (log != NULL && *log != '\0' && real_open != NULL) {
    int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      /* Out of the way of the descriptors the program gets. */
      int high = fcntl(fd, F_DUPFD_CLOEXEC, 900);
      if (high >= 0) {
        real_close(fd);
        fd = high;
      }
      km.log_fd = fd;
    }
  }
  km.ready = 1;
  km.busy = 0;
}

__attribute__((constructor)) static void KmFaultStart(void) { Init(); }

/* ---- what counts ---- */

static int UnderDir(const char* path, const char* dir) {
  size_t n = strlen(dir);
  return strncmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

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
  char link[40] = "/proc/self/fd/";
  struct Line number = {.len = 0};
  PutNumber(&number, fd);
  number.text[number.len] = '\0';
  strcat(link, number.text);
  char target[1024];
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) n = 0;
  target[n] = '\0';
  Put(l, target);
}

/* ... and how it was opened. */
static void PutFd(struct Line* l, int fd) {
  PutFdPath(l, fd);
  int flags = fcntl(fd, F_GETFL);
  int mode = flags < 0 ? -1 : (flags & O_ACCMODE);
  Put(l, mode == O_RDONLY ? " (r)" : mode == O_WRONLY ? " (w)" : mode == O_RDWR ? " (rw)" : " (?)");
}

/* A descriptor of a file or directory outside the system's own trees. */
static int CountedFd(int fd) {
  struct stat st;
  if (fd < 0 || fd == km.log_fd) return 0;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return 0;
  struct Line path = {.len = 0};
  PutFdPath(&path, fd);
  path.text[path.len] = '\0';
  return CountedPath(path.text);
}

/* A path given relative to a directory descriptor, as one path. */
static void PutAtPath(struct Line* l, int dirfd, const char* path) {
  if (path[0] != '/' && dirfd != AT_FDCWD) {
    PutFdPath(l, dirfd);
    if (path[0] != '\0') Put(l, "/");
  }
  Put(l, path);
}

enum Verdict { kPass, kFail };

/* Counts one call (the caller has checked it concerns a file or directory),
 * logs it, and says whether to fail it; kills the process when told to. */
static enum Verdict Count(int family, const struct Line* detail) {
  long index = ++km.count[family];
  long any = ++km.any_count;
  int chosen = km.n > 0 && ((km.target == family && index == km.n) ||
                            (km.target == kAnyFamily && any == km.n));
  if (km.log_fd >= 0) {
    struct Line l = {.len = 0};
    Put(&l, kFamilyNames[family]);
    Put(&l, " ");
    PutNumber(&l, index);
    Put(&l, " ");
    if (!chosen) {
      Put(&l, "-");
    } else if (km.kill) {
      Put(&l, "kill");
    } else {
      Put(&l, "fail:");
      Put(&l, km.error_name);
    }
    Put(&l, " ");
    for (size_t i = 0; i < detail->len && l.len < sizeof l.text - 2; ++i) l.text[l.len++] = detail->text[i];
    l.text[l.len++] = '\n';
    size_t done = 0;
    while (done < l.len) {
      ssize_t w = real_write(km.log_fd, l.text + done, l.len - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += (size_t)w;
    }
  }
  if (!chosen) return kPass;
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
    if (CountedPath(d.text) && (dirfd == AT_FDCWD || path[0] == '/' || CountedFd(dirfd))) {
      if (path2 != NULL) {
        Put(&d, " -> ");
        Put(&d, path2);
      }
      v = Count(family, &d);
    }
  }
  km.busy = 0;
  errno = v == kFail ? km.error : saved;
  return v;
}

static enum Verdict FdCall(int family, int fd) {
  if (km.busy) return kPass;
  if (!km.ready) Init();
  int saved = errno;
  km.busy = 1;
  enum Verdict v = kPass;
  if (CountedFd(fd)) {
    struct Line d = {.len = 0};
    PutFd(&d, fd);
    v = Count(family, &d);
  }
  km.busy = 0;
  errno = v == kFail ? km.error : saved;
  return v;
}

/* ---- the interposed calls ---- */

static int NeedsMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

#define MODE_ARG(flags)            \
  mode_t mode = 0;                 \
  if (NeedsMode(flags)) {          \
    va_list ap;                    \
    va_start(ap, flags);           \
    mode = (mode_t)va_arg(ap, int); \
    va_end(ap);                    \
  }

int open(const char* path, int flags, ...) {
  MODE_ARG(flags);
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_ARG(flags);
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags);
  if (PathCall(kOpen, dirfd, path, NULL) == kFail) return -1;
  return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  MODE_ARG(flags);
  if (PathCall(kOpen, dirfd, path, NULL) == kFail) return -1;
  return real_openat64(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___open_2(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___open64_2(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (PathCall(kOpen, dirfd, path, NULL) == kFail) return -1;
  return real___openat_2(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (PathCall(kOpen, dirfd, path, NULL) == kFail) return -1;
  return real___openat64_2(dirfd, path, flags);
}

int creat(const char* path, mode_t mode) {
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_creat(path, mode);
}

int creat64(const char* path, mode_t mode) {
  if (PathCall(kOpen, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_creat64(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  if (FdCall(kWrite, fd) == kFail) return -1;
  return real_write(fd, data, size);
}

/* A failed close still releases the descriptor, as Linux does. */
int close(int fd) {
  if (FdCall(kClose, fd) == kFail) {
    int error = errno;
    real_close(fd);
    errno = error;
    return -1;
  }
  return real_close(fd);
}

int fsync(int fd) {
  if (FdCall(kFsync, fd) == kFail) return -1;
  return real_fsync(fd);
}

int fdatasync(int fd) {
  if (FdCall(kFsync, fd) == kFail) return -1;
  return real_fdatasync(fd);
}

int rename(const char* from, const char* to) {
  if (PathCall(kRename, AT_FDCWD, from, to) == kFail) return -1;
  return real_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  if (PathCall(kRename, fromfd, from, to) == kFail) return -1;
  return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  if (PathCall(kRename, fromfd, from, to) == kFail) return -1;
  return real_renameat2(fromfd, from, tofd, to, flags);
}

int unlink(const char* path) {
  if (PathCall(kUnlink, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_unlink(path);
}

/* Removing a directory this way is a directory removal. */
int unlinkat(int dirfd, const char* path, int flags) {
  if (PathCall((flags & AT_REMOVEDIR) ? kRmdir : kUnlink, dirfd, path, NULL) == kFail) return -1;
  return real_unlinkat(dirfd, path, flags);
}

int rmdir(const char* path) {
  if (PathCall(kRmdir, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_rmdir(path);
}

int chdir(const char* path) {
  if (PathCall(kChdir, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_chdir(path);
}

int fchdir(int fd) {
  if (FdCall(kChdir, fd) == kFail) return -1;
  return real_fchdir(fd);
}

int stat(const char* path, struct stat* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real_lstat64(path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (PathCall(kStat, dirfd, path, NULL) == kFail) return -1;
  return real_fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  if (PathCall(kStat, dirfd, path, NULL) == kFail) return -1;
  return real_fstatat64(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (PathCall(kStat, dirfd, path, NULL) == kFail) return -1;
  return real_statx(dirfd, path, flags, mask, st);
}

/* The versioned entry points of binaries built against older C libraries. */
int __xstat(int ver, const char* path, struct stat* st);
int __xstat64(int ver, const char* path, struct stat64* st);
int __lxstat(int ver, const char* path, struct stat* st);
int __lxstat64(int ver, const char* path, struct stat64* st);
int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags);
int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags);

int __xstat(int ver, const char* path, struct stat* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___xstat(ver, path, st);
}

int __xstat64(int ver, const char* path, struct stat64* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___xstat64(ver, path, st);
}

int __lxstat(int ver, const char* path, struct stat* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___lxstat(ver, path, st);
}

int __lxstat64(int ver, const char* path, struct stat64* st) {
  if (PathCall(kStat, AT_FDCWD, path, NULL) == kFail) return -1;
  return real___lxstat64(ver, path, st);
}

int __fxstatat(int ver, int dirfd, const char* path, struct stat* st, int flags) {
  if (PathCall(kStat, dirfd, path, NULL) == kFail) return -1;
  return real___fxstatat(ver, dirfd, path, st, flags);
}

int __fxstatat64(int ver, int dirfd, const char* path, struct stat64* st, int flags) {
  if (PathCall(kStat, dirfd, path, NULL) == kFail) return -1;
  return real___fxstatat64(ver, dirfd, path, st, flags);
}
