/* Records, in order, every call of the program that changes what a power
 * cut could leave on the disk, for the crash-state explorer. Preloaded into
 * the real binary; the program's host calls reach the C library by name, so
 * they pass through here.
 *
 *   KM_RECORD_ROOT  only files and directories below this folder are recorded
 *   KM_RECORD_LOG   file that gets one line per call, fields separated by tabs:
 *
 *     open     <inode> <file|dir> <created 0|1> <flags> <path>
 *     write    <inode> <offset> <bytes in hex>
 *     truncate <inode> <length>          (ftruncate, and O_TRUNC of a file that has bytes)
 *     fsync    <inode>                   (fdatasync too)
 *     fsyncdir <path>
 *     close    <inode>
 *     rename   <from> <to>               (renameat2 with RENAME_EXCHANGE: exchange)
 *     link     <inode> <to>
 *     unlink   <path>
 *     mkdir    <path>
 *     rmdir    <path>
 *
 * Paths are absolute, as the process saw them. Only calls that succeeded
 * are written, each after it returned. Runs inside the program's host
 * calls: no allocation, no stdio. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/preload.h"

#ifndef RENAME_EXCHANGE
/* RENAME below tests this bit to tell a swap of two names from a plain rename, so the flag has to
   exist even where the headers lack it. */
#define RENAME_EXCHANGE (1 << 1)
#endif

/* Descriptors from this number up are never recorded: AfterOpen, Copied and RecordedFd check the
   bound before they index the tables in rec. */
enum { kMaxFds = 4096 };

static struct {
  int ready;
  /* Set while the recorder does work of its own. Recorded and RecordedFd answer 0 then, so a
     wrapped call made meanwhile passes through without a line. */
  int busy;
  int log_fd;
  char root[PATH_MAX];
  /* Stays 0 when the root is unset or cannot be resolved; UnderRoot then refuses every path and no
     log is opened. */
  size_t root_len;
  /* The descriptors of recorded files: their inode, 0 when not recorded. */
  unsigned long long inode[kMaxFds];
  /* Means something only where the inode beside it is not 0, since close clears the inode alone. */
  unsigned char is_dir[kMaxFds];
} rec = {.log_fd = -1};

/* The next definitions of the wrapped calls, null until Init has looked them up. Each wrapper
   therefore checks rec.ready, the opens through BeforeOpen, before it calls through its pointer. */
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
static ssize_t (*real_pwrite)(int, const void*, size_t, off_t);
static ssize_t (*real_pwrite64)(int, const void*, size_t, off_t);
static int (*real_ftruncate)(int, off_t);
static int (*real_ftruncate64)(int, off_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);
static int (*real_close)(int);
static int (*real_dup)(int);
static int (*real_dup2)(int, int);
static int (*real_dup3)(int, int, int);
static int (*real_rename)(const char*, const char*);
static int (*real_renameat)(int, const char*, int, const char*);
static int (*real_renameat2)(int, const char*, int, const char*, unsigned);
static int (*real_link)(const char*, const char*);
static int (*real_linkat)(int, const char*, int, const char*, int);
static int (*real_unlink)(const char*);
static int (*real_unlinkat)(int, const char*, int);
static int (*real_mkdir)(const char*, mode_t);
static int (*real_mkdirat)(int, const char*, mode_t);
static int (*real_rmdir)(const char*);

/* RTLD_NEXT finds the definition that follows this library in the search order; a plain lookup
   could return the wrapper itself and recurse without end. The cast to void** is there because ISO
   C has no conversion from an object pointer to a function pointer. */
#define FIND(name) (*(void**)(&real_##name) = dlsym(RTLD_NEXT, #name))

static void Init(void) {
  if (rec.ready) return;
  rec.busy = 1;
  FIND(open); FIND(open64); FIND(openat); FIND(openat64);
  FIND(__open_2); FIND(__open64_2); FIND(__openat_2); FIND(__openat64_2);
  FIND(creat); FIND(creat64);
  FIND(write); FIND(pwrite); FIND(pwrite64); FIND(ftruncate); FIND(ftruncate64);
  FIND(fsync); FIND(fdatasync); FIND(close); FIND(dup); FIND(dup2); FIND(dup3);
  FIND(rename); FIND(renameat); FIND(renameat2); FIND(link); FIND(linkat);
  FIND(unlink); FIND(unlinkat); FIND(mkdir); FIND(mkdirat); FIND(rmdir);
  const char* root = getenv("KM_RECORD_ROOT");
  if (root != NULL && realpath(root, rec.root) != NULL) rec.root_len = strlen(rec.root);
  /* Has to follow the lookups, because KmOpenLog is handed real_open and real_close. Both pass the
     log around the wrappers. */
  if (rec.root_len > 0) rec.log_fd = KmOpenLog(getenv("KM_RECORD_LOG"), real_open, real_close);
  rec.ready = 1;
  rec.busy = 0;
}

/* Loading the library runs this, yet the wrappers still test rec.ready: the constructor of another
   library may open or write a file earlier. */
__attribute__((constructor)) static void KmRecordStart(void) { Init(); }

/* ---- the log line ---- */

struct Line {
  /* Lives on the caller's stack, which avoids allocation. A line may be longer than the buffer: a
     write of 3000 bytes needs 6000 hex digits, so PutChar sends the first 4096 characters and
     EndLine the rest. */
  char text[4096];
  size_t len;
};

static void Flush(struct Line* l) {
  KmWriteAll(real_write, rec.log_fd, l->text, l->len);
  l->len = 0;
}

static void PutChar(struct Line* l, char c) {
  /* Emptying the full buffer before the store keeps len within the array, whatever the length of
     the line. */
  if (l->len == sizeof l->text) Flush(l);
  l->text[l->len++] = c;
}

static void Put(struct Line* l, const char* s) {
  while (*s != '\0') PutChar(l, *s++);
}

static void PutNumber(struct Line* l, unsigned long long v) {
  char digits[24];
  int n = 0;
  /* The digits come out lowest first and are printed backwards: 407 is stored as 7, 0, 4. Testing
     after the first round gives zero its one digit, and 24 places hold the 20 digits of the
     largest 64-bit value. */
  do {
    digits[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) PutChar(l, digits[--n]);
}

static void PutField(struct Line* l, const char* s) {
  PutChar(l, '\t');
  Put(l, s);
}

static void PutNumberField(struct Line* l, unsigned long long v) {
  PutChar(l, '\t');
  PutNumber(l, v);
}

/* Hex keeps the data from breaking the line format: a newline in the bytes becomes 0a, a tab 09. */
static void PutHex(struct Line* l, const void* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* p = data;
  PutChar(l, '\t');
  for (size_t i = 0; i < size; ++i) {
    PutChar(l, kDigits[p[i] >> 4]);
    PutChar(l, kDigits[p[i] & 15]);
  }
}

/* Nothing stays buffered from one call to the next, so a program that is killed leaves the lines
   of its earlier calls in the log. Flush also resets the length, which lets AfterOpen build a
   second line in the same buffer. */
static void EndLine(struct Line* l) {
  PutChar(l, '\n');
  Flush(l);
}

/* ---- paths ---- */

/* `path` relative to `dirfd` as an absolute path; 0 when it cannot be told. */
static int Absolute(int dirfd, const char* path, char* out, size_t size) {
  if (path == NULL) return 0;
  size_t n = 0;
  /* The parts are joined as text; links and ".." in `path` stay as the caller wrote them. An
     absolute path ignores dirfd, as the system calls do. */
  if (path[0] != '/') {
    if (dirfd == AT_FDCWD) {
      if (getcwd(out, size) == NULL) return 0;
      n = strlen(out);
    } else {
      ssize_t got = KmFdPath(dirfd, out, size);
      if (got < 0) return 0;
      n = (size_t)got;
    }
    if (path[0] != '\0' && n + 1 < size) out[n++] = '/';
  }
  size_t len = strlen(path);
  /* The 1 is for the closing zero: with 4096 bytes of room and a folder part of 4000, a name of 95
     fits and one of 96 does not. A path that does not fit makes the call go unrecorded, never
     recorded under a shortened name. */
  if (n + len + 1 > size) return 0;
  memcpy(out + n, path, len + 1);
  return 1;
}

static int UnderRoot(const char* path) { return rec.root_len > 0 && KmUnderDir(path, rec.root, rec.root_len); }

/* Whether a call on `path` is recorded; its absolute form in `out`. */
static int Recorded(int dirfd, const char* path, char* out, size_t size) {
  if (rec.busy || rec.log_fd < 0) return 0;
  return Absolute(dirfd, path, out, size) && UnderRoot(out);
}

/* Callers index rec.is_dir and rec.inode with fd only after this has said yes, since it holds the
   range check. */
static int RecordedFd(int fd) {
  return !rec.busy && rec.log_fd >= 0 && fd >= 0 && fd < kMaxFds && rec.inode[fd] != 0;
}

/* ---- opens ---- */

struct Opening {
  int recorded;
  int existed;
  off_t size_before;
  char path[PATH_MAX];
};

/* An open of /proc/self/fd/<n> opens the file descriptor n stands for. */
static int ReopenedPath(const char* path, char* out, size_t size) {
  static const char kSelfFd[] = "/proc/self/fd/";
  if (path == NULL || strncmp(path, kSelfFd, sizeof kSelfFd - 1) != 0) return 0;
  int fd = 0;
  const char* digits = path + sizeof kSelfFd - 1;
  for (; *digits >= '0' && *digits <= '9'; ++digits) fd = fd * 10 + (*digits - '0');
  /* Anything after the digits makes this an ordinary path: "/proc/self/fd/12" gives descriptor 12,
     while "/proc/self/fd/12/x" is refused here and goes to Recorded. */
  return *digits == '\0' && KmFdPath(fd, out, size) > 0;
}

static void BeforeOpen(struct Opening* o, int dirfd, const char* path) {
  if (!rec.ready) Init();
  int saved = errno;
  if (ReopenedPath(path, o->path, sizeof o->path))
    o->recorded = !rec.busy && rec.log_fd >= 0 && UnderRoot(o->path);
  else
    o->recorded = Recorded(dirfd, path, o->path, sizeof o->path);
  struct stat st;
  o->existed = o->recorded && lstat(o->path, &st) == 0;
  o->size_before = o->existed ? st.st_size : 0;
  /* Looking for a file that is about to be created fails with ENOENT; the caller must not find
     that in errno after an open that worked. */
  errno = saved;
}

static int AfterOpen(const struct Opening* o, int fd, int flags) {
  if (!o->recorded || fd < 0 || fd >= kMaxFds) return fd;
  int saved = errno;
  rec.busy = 1;
  struct stat st;
  /* Pipes, devices and the like get neither a line nor a table entry, so later writes to them pass
     unrecorded. */
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    rec.inode[fd] = (unsigned long long)st.st_ino;
    rec.is_dir[fd] = S_ISDIR(st.st_mode) ? 1 : 0;
    /* O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared; testing for any of
       them would take a plain open of a folder for an unnamed file. */
    const int tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
    struct Line l = {.len = 0};
    Put(&l, "open");
    PutNumberField(&l, rec.inode[fd]);
    PutField(&l, rec.is_dir[fd] ? "dir" : "file");
    /* Created means that the name was absent before and O_CREAT was given. An unnamed file makes
       no name, so it counts as 0. */
    PutNumberField(&l, !o->existed && !tmpfile && (flags & O_CREAT) != 0);
    const int mode = flags & O_ACCMODE;
    PutField(&l, mode == O_RDONLY ? "r" : mode == O_WRONLY ? "w" : "rw");
    if (flags & O_CREAT) Put(&l, ",creat");
    if (flags & O_EXCL) Put(&l, ",excl");
    if (flags & O_TRUNC) Put(&l, ",trunc");
    if (flags & O_APPEND) Put(&l, ",append");
    if (tmpfile) Put(&l, ",tmpfile");
    PutField(&l, o->path);
    EndLine(&l);
    /* The cut is logged as an operation of its own, after the open. Opening a file of 61 bytes
       with O_WRONLY and O_TRUNC gives an open line and "truncate <inode> 0"; a new or empty file
       loses nothing and gives the open line alone. */
    if ((flags & O_TRUNC) && mode != O_RDONLY && o->existed && o->size_before > 0 && !rec.is_dir[fd]) {
      Put(&l, "truncate");
      PutNumberField(&l, rec.inode[fd]);
      PutNumberField(&l, 0);
      EndLine(&l);
    }
  }
  rec.busy = 0;
  errno = saved;
  return fd;
}

/* `call` stands as an argument of AfterOpen, so it runs after BeforeOpen has finished looking at
   the old file. The macro declares a local and returns, so it has to end the wrapper's body. */
#define OPEN_BODY(dirfd, path, flags, call) \
  struct Opening o;                         \
  BeforeOpen(&o, dirfd, path);              \
  return AfterOpen(&o, call, flags)

int open(const char* path, int flags, ...) {
  KM_MODE_ARG(flags);
  OPEN_BODY(AT_FDCWD, path, flags, real_open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  KM_MODE_ARG(flags);
  OPEN_BODY(AT_FDCWD, path, flags, real_open64(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  KM_MODE_ARG(flags);
  OPEN_BODY(dirfd, path, flags, real_openat(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  KM_MODE_ARG(flags);
  OPEN_BODY(dirfd, path, flags, real_openat64(dirfd, path, flags, mode));
}

/* The C library's checked forms of the opens, which programs built with _FORTIFY_SOURCE may call
   in place of the plain ones. They take no mode. */
int __open_2(const char* path, int flags) { OPEN_BODY(AT_FDCWD, path, flags, real___open_2(path, flags)); }
int __open64_2(const char* path, int flags) { OPEN_BODY(AT_FDCWD, path, flags, real___open64_2(path, flags)); }
int __openat_2(int dirfd, const char* path, int flags) {
  OPEN_BODY(dirfd, path, flags, real___openat_2(dirfd, path, flags));
}
int __openat64_2(int dirfd, const char* path, int flags) {
  OPEN_BODY(dirfd, path, flags, real___openat64_2(dirfd, path, flags));
}

/* creat has no flags argument, so the three it stands for are passed on to AfterOpen, which then
   logs the truncation of an existing file too. */
int creat(const char* path, mode_t mode) {
  OPEN_BODY(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, real_creat(path, mode));
}

int creat64(const char* path, mode_t mode) {
  OPEN_BODY(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, real_creat64(path, mode));
}

/* ---- data ---- */

/* Where a write without an offset of its own lands. */
static off_t WritePosition(int fd) {
  int flags = fcntl(fd, F_GETFL);
  /* Under O_APPEND the kernel writes at the end of the file wherever the descriptor's offset
     stands, so the size is the position. A result of -1 makes LogWrite drop the line. */
  if (flags >= 0 && (flags & O_APPEND)) {
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  return lseek(fd, 0, SEEK_CUR);
}

/* Logs the count the call returned, not the one asked for: if 61 of 100 bytes were written, the
   line holds 61. A failed or empty write leaves no line. */
static void LogWrite(int fd, off_t at, const void* data, ssize_t written) {
  if (written <= 0 || at < 0) return;
  int saved = errno;
  rec.busy = 1;
  struct Line l = {.len = 0};
  Put(&l, "write");
  PutNumberField(&l, rec.inode[fd]);
  PutNumberField(&l, (unsigned long long)at);
  PutHex(&l, data, (size_t)written);
  EndLine(&l);
  rec.busy = 0;
  errno = saved;
}

ssize_t write(int fd, const void* data, size_t size) {
  if (!rec.ready) Init();
  if (!RecordedFd(fd) || rec.is_dir[fd]) return real_write(fd, data, size);
  /* Must be read before the write, which moves the offset and, when appending, the end of the
     file. */
  const off_t at = WritePosition(fd);
  const ssize_t written = real_write(fd, data, size);
  LogWrite(fd, at, data, written);
  return written;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
  if (!rec.ready) Init();
  const ssize_t written = real_pwrite(fd, data, size, at);
  if (RecordedFd(fd) && !rec.is_dir[fd]) LogWrite(fd, at, data, written);
  return written;
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) {
  if (!rec.ready) Init();
  const ssize_t written = real_pwrite64(fd, data, size, at);
  if (RecordedFd(fd) && !rec.is_dir[fd]) LogWrite(fd, at, data, written);
  return written;
}

/* with_length is a flag of its own because 0 is a real length: a file truncated to nothing must
   still log its 0. */
static void LogFd(const char* what, int fd, int with_length, off_t length) {
  int saved = errno;
  rec.busy = 1;
  struct Line l = {.len = 0};
  Put(&l, what);
  PutNumberField(&l, rec.inode[fd]);
  if (with_length) PutNumberField(&l, (unsigned long long)length);
  EndLine(&l);
  rec.busy = 0;
  errno = saved;
}

int ftruncate(int fd, off_t length) {
  if (!rec.ready) Init();
  const int r = real_ftruncate(fd, length);
  if (r == 0 && RecordedFd(fd)) LogFd("truncate", fd, 1, length);
  return r;
}

int ftruncate64(int fd, off_t length) {
  if (!rec.ready) Init();
  const int r = real_ftruncate64(fd, length);
  if (r == 0 && RecordedFd(fd)) LogFd("truncate", fd, 1, length);
  return r;
}

/* A file is logged by inode, a directory by its path. The path is asked for at the time of the
   flush, since the tables keep no names. */
static void LogSync(int fd) {
  if (!rec.is_dir[fd]) {
    LogFd("fsync", fd, 0, 0);
    return;
  }
  int saved = errno;
  rec.busy = 1;
  char path[PATH_MAX];
  if (KmFdPath(fd, path, sizeof path) >= 0) {
    struct Line l = {.len = 0};
    Put(&l, "fsyncdir");
    PutField(&l, path);
    EndLine(&l);
  }
  rec.busy = 0;
  errno = saved;
}

int fsync(int fd) {
  if (!rec.ready) Init();
  const int r = real_fsync(fd);
  /* Only a flush that succeeded is logged, because the model takes the line as proof that
     everything it covers is on the disk. */
  if (r == 0 && RecordedFd(fd)) LogSync(fd);
  return r;
}

int fdatasync(int fd) {
  if (!rec.ready) Init();
  const int r = real_fdatasync(fd);
  if (r == 0 && RecordedFd(fd)) LogSync(fd);
  return r;
}

/* A failed close releases the descriptor as well, as on Linux. */
int close(int fd) {
  if (!rec.ready) Init();
  const int recorded = RecordedFd(fd);
  if (recorded) LogFd("close", fd, 0, 0);
  /* Cleared after LogFd has read the inode but before the real close: once the number is released,
     another thread's open may be given it, and a later clearing would wipe that file's entry. */
  if (fd >= 0 && fd < kMaxFds) rec.inode[fd] = 0;
  return real_close(fd);
}

/* A copy of a descriptor writes to the same file. */
static int Copied(int from, int to) {
  /* A failed copy (to is -1) and dup2 of a descriptor onto itself change nothing. Otherwise the
     entry is overwritten even when the source is unrecorded: after dup2(5, 7) with 5 unknown,
     inode[7] is 0, or writes through 7 would be logged for the file it had before. */
  if (to >= 0 && to < kMaxFds && to != from) {
    const int known = from >= 0 && from < kMaxFds;
    rec.inode[to] = known ? rec.inode[from] : 0;
    rec.is_dir[to] = known ? rec.is_dir[from] : 0;
  }
  return to;
}

int dup(int fd) {
  if (!rec.ready) Init();
  return Copied(fd, real_dup(fd));
}

int dup2(int fd, int to) {
  if (!rec.ready) Init();
  return Copied(fd, real_dup2(fd, to));
}

int dup3(int fd, int to, int flags) {
  if (!rec.ready) Init();
  return Copied(fd, real_dup3(fd, to, flags));
}

/* ---- names ---- */

static void LogPaths(const char* what, const char* a, const char* b) {
  int saved = errno;
  rec.busy = 1;
  struct Line l = {.len = 0};
  Put(&l, what);
  PutField(&l, a);
  if (b != NULL) PutField(&l, b);
  EndLine(&l);
  rec.busy = 0;
  errno = saved;
}

/* Both ends must lie below the root for a line to be written. The paths are worked out before the
   call, and `call` runs exactly once whether or not it is recorded. A failed call skips LogPaths,
   so its errno reaches the caller untouched. */
#define RENAME(fromfd, from, tofd, to, flags, call)                                            \
  if (!rec.ready) Init();                                                                    \
  char a[PATH_MAX], b[PATH_MAX];                                                             \
  const int recorded = Recorded(fromfd, from, a, sizeof a) && Recorded(tofd, to, b, sizeof b); \
  const int r = call;                                                                        \
  if (r == 0 && recorded) LogPaths(((flags) & RENAME_EXCHANGE) ? "exchange" : "rename", a, b); \
  return r

int rename(const char* from, const char* to) { RENAME(AT_FDCWD, from, AT_FDCWD, to, 0u, real_rename(from, to)); }

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  RENAME(fromfd, from, tofd, to, 0u, real_renameat(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  RENAME(fromfd, from, tofd, to, flags, real_renameat2(fromfd, from, tofd, to, flags));
}

/* The inode a new name is given to: the source's own, or the descriptor's. */
static unsigned long long LinkSource(int fromfd, const char* from, int flags) {
  struct stat st;
  /* With AT_EMPTY_PATH the descriptor itself is the source, one way a file opened with O_TMPFILE
     gets its first name. */
  if ((flags & AT_EMPTY_PATH) && from != NULL && from[0] == '\0')
    return fstat(fromfd, &st) == 0 ? (unsigned long long)st.st_ino : 0;
  char path[PATH_MAX];
  if (!Absolute(fromfd, from, path, sizeof path)) return 0;
  /* Follows a link only where linkat would. /proc/self/fd/7 is a link, so with AT_SYMLINK_FOLLOW
     this finds the inode of the open file, and without it the link's own. */
  const int found = (flags & AT_SYMLINK_FOLLOW) ? stat(path, &st) : lstat(path, &st);
  return found == 0 ? (unsigned long long)st.st_ino : 0;
}

static void LogLink(unsigned long long inode, const char* to) {
  int saved = errno;
  rec.busy = 1;
  struct Line l = {.len = 0};
  Put(&l, "link");
  PutNumberField(&l, inode);
  PutField(&l, to);
  EndLine(&l);
  rec.busy = 0;
  errno = saved;
}

/* Only the new name has to be below the root; the source may lie elsewhere, as the line carries
   its inode and not its path. An inode of 0 means the source could not be found, and then nothing
   is logged. */
#define LINK(fromfd, from, tofd, to, flags, call)                                   \
  if (!rec.ready) Init();                                                          \
  char b[PATH_MAX];                                                                \
  const int recorded = Recorded(tofd, to, b, sizeof b);                            \
  const unsigned long long inode = recorded ? LinkSource(fromfd, from, flags) : 0; \
  const int r = call;                                                              \
  if (r == 0 && inode != 0) LogLink(inode, b);                                     \
  return r

int link(const char* from, const char* to) { LINK(AT_FDCWD, from, AT_FDCWD, to, 0, real_link(from, to)); }

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  LINK(fromfd, from, tofd, to, flags, real_linkat(fromfd, from, tofd, to, flags));
}

/* The path is made absolute before the call because afterwards it may be impossible: once a
   process has removed its own working directory, getcwd fails and a relative name can no longer be
   resolved. */
#define ONE_PATH(what, dirfd, path, call)                        \
  if (!rec.ready) Init();                                        \
  char a[PATH_MAX];                                              \
  const int recorded = Recorded(dirfd, path, a, sizeof a);       \
  const int r = call;                                            \
  if (r == 0 && recorded) LogPaths(what, a, NULL);               \
  return r

int unlink(const char* path) { ONE_PATH("unlink", AT_FDCWD, path, real_unlink(path)); }

int unlinkat(int dirfd, const char* path, int flags) {
  /* AT_REMOVEDIR turns unlinkat into rmdir, and the log has to say which it was, since the two are
     separate kinds of operation to the model. */
  ONE_PATH((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path, real_unlinkat(dirfd, path, flags));
}

int mkdir(const char* path, mode_t mode) { ONE_PATH("mkdir", AT_FDCWD, path, real_mkdir(path, mode)); }

/* The mode goes to the real call alone; the mkdir line has no field for it. */
int mkdirat(int dirfd, const char* path, mode_t mode) {
  ONE_PATH("mkdir", dirfd, path, real_mkdirat(dirfd, path, mode));
}

int rmdir(const char* path) { ONE_PATH("rmdir", AT_FDCWD, path, real_rmdir(path)); }
