#include "platform/host/host_calls.h"

#include <sys/ioctl.h>

namespace {

// One function per entry, calling the C library's own by its name (so that
// a preloaded library still sees the call).
#define HOST_CALL(name, result, parameters, arguments, subject, failed) \
  result Library_##name parameters { return ::name arguments; }
#include "platform/host/host_calls.def"
#undef HOST_CALL

}  // namespace

constexpr HostCalls kHostDefaults = {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) Library_##name,
#include "platform/host/host_calls.def"
#undef HOST_CALL
};

constinit HostCalls host_calls = kHostDefaults;
