/* Preloaded into the real binary by the confinement tests: sends the opens
 * and unlinks of one file name to a decoy elsewhere, as a path bug or a race
 * would, so that a test can see whether the kernel lets the program reach it.
 *
 *   KM_REDIRECT_NAME  the last name of the path to send elsewhere
 *                     (LOGNOW.TXT, say), whatever folder it is in
 *   KM_REDIRECT_TO    the absolute host path it goes to instead
 *
 * Plain system calls only: this runs inside the program's host calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char* Target(const char* path) {
  const char* name = getenv("KM_REDIRECT_NAME");
  const char* to = getenv("KM_REDIRECT_TO");
  if (path == NULL || name == NULL || to == NULL) return NULL;
  const char* slash = strrchr(path, '/');
  const char* last = slash != NULL ? slash + 1 : path;
  return strcmp(last, name) == 0 ? to : NULL;
}

/* Through a data pointer: ISO C has no cast from void* to a function pointer. */
typedef int (*OpenAtFn)(int, const char*, int, ...);
typedef int (*OpenFn)(const char*, int, ...);
typedef int (*UnlinkFn)(const char*);
typedef int (*UnlinkAtFn)(int, const char*, int);
#define REAL(type, name) \
  static type real = NULL; \
  if (real == NULL) *(void**)(&real) = dlsym(RTLD_NEXT, name)

#define MODE_ARG(flags)                            \
  mode_t mode = 0;                                 \
  if ((flags) & (O_CREAT | O_TMPFILE)) {           \
    va_list ap;                                    \
    va_start(ap, flags);                           \
    mode = (mode_t)va_arg(ap, int);                \
    va_end(ap);                                    \
  }

#define OPEN_AT(symbol)                                                  \
  int symbol(int dirfd, const char* path, int flags, ...) {             \
    MODE_ARG(flags);                                                     \
    REAL(OpenAtFn, #symbol);                  \
    const char* to = Target(path);                                       \
    return to != NULL ? real(AT_FDCWD, to, flags, mode) : real(dirfd, path, flags, mode); \
  }
OPEN_AT(openat)
OPEN_AT(openat64)

#define OPEN(symbol)                                       \
  int symbol(const char* path, int flags, ...) {           \
    MODE_ARG(flags);                                       \
    REAL(OpenFn, #symbol);         \
    const char* to = Target(path);                         \
    return real(to != NULL ? to : path, flags, mode);      \
  }
OPEN(open)
OPEN(open64)

int unlink(const char* path) {
  REAL(UnlinkFn, "unlink");
  const char* to = Target(path);
  return real(to != NULL ? to : path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(UnlinkAtFn, "unlinkat");
  const char* to = Target(path);
  return to != NULL ? real(AT_FDCWD, to, flags) : real(dirfd, path, flags);
}
