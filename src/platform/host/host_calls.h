#pragma once
// The one seam between the program and the host: every host call goes
// through this table, so a test can swap any entry for one that fails.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

struct HostCalls {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) result(*name) parameters;
#include "platform/host/host_calls.def"
#undef HOST_CALL
};

// The entries in use; a test may swap them and put kHostDefaults back.
extern HostCalls host_calls;
extern const HostCalls kHostDefaults;

// The calls as the platform makes them: host::open(...) and so on. A call
// interrupted by a signal is made again, so EINTR never reaches the program;
// errno is cleared first so that a stale EINTR is not taken for a new one.
// A close is never made
// again: on Linux the descriptor is gone even when it reports EINTR.
namespace host {
#define HOST_CALL(name, result, parameters, arguments, subject, failed)                      \
  inline result name parameters {                                                             \
    constexpr bool kOnce = std::string_view(#name) == "close";                               \
    while (true) {                                                                            \
      errno = 0;                                                                              \
      result answer = host_calls.name arguments;                                             \
      if (kOnce || answer != static_cast<result>(failed) || errno != EINTR) return answer;   \
    }                                                                                         \
  }
#include "platform/host/host_calls.def"
#undef HOST_CALL

// The short forms of the calls the C library declares with "...".
inline int open(const char* path, int flags) { return open(path, flags, 0); }
inline int openat(int dir, const char* path, int flags) { return openat(dir, path, flags, 0); }
inline int fcntl(int fd, int command) { return fcntl(fd, command, 0); }
}  // namespace host
