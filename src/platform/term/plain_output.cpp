#include "platform/term/plain_output.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>

#include "platform/host/host_calls.h"
#include "platform/term/break_signals.h"

namespace {

// A reader that stops reading never holds up a break for longer than this.
constexpr int kStallCheckMs = 50;

// Standard output that takes every write at once, a file or /dev/null:
// no reader there can stall it.
bool g_never_stalls = false;

bool NeverStalls() {
  struct stat st {};
  if (host::fstat(STDOUT_FILENO, &st) != 0) return false;
  return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3));
}

}  // namespace

void PlainOutputOpen() {
  CatchSignalsWithoutTerminal();
  g_never_stalls = NeverStalls();
}

void PlainOutputWrite(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (g_never_stalls && left > 0) {
    const ssize_t n = host::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;  // a full disk: nothing more to show
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  while (left > 0) {
    // Written only once there is room, and never more than a pipe takes at
    // once, so a write never blocks and a break is seen within the check.
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    const int ready = host::poll(&out, 1, kStallCheckMs);
    if (ready < 0 || (ready > 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) return;
    if (ready == 0) {
      if (BreakRequested()) return;  // what nobody reads is dropped once a break waits
      continue;
    }
    const std::size_t chunk = left < PIPE_BUF ? left : PIPE_BUF;
    const ssize_t n = host::write(STDOUT_FILENO, p, chunk);
    if (n <= 0) return;  // a reader gone: nothing more to show
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}
