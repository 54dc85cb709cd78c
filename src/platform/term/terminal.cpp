#include "platform/term/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/kd.h>
#endif

#include <algorithm>

#include "dos_error_numbers.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"
#include "platform/term/break_signals.h"

namespace {

constexpr std::uint8_t kQuitChar = 0x1C;  // Ctrl-\ stands for Ctrl-Break
// How long a write waits for a terminal that takes nothing before its bytes
// are dropped: a slow line catches up well within it, a frozen one never.
constexpr int kWriteStallMs = 2000;
// Without the self-pipe a wait looks at the signal flags this often.
constexpr int kWaitSliceMs = 20;
constexpr const char* kTerminalName = "/dev/tty";

struct TerminalState {
  int fd = -1;
  termios saved{};
  termios raw{};
  ErrorNumber failure = kOk;  // the DOS number of a terminal call that failed, not yet taken
  int failure_errno = 0;
};

TerminalState g_tty;
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_line_start = 1;

void WriteRaw(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = host::write(g_tty.fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A terminal call failed: a hang-up counts as Ctrl-Break, anything else is
// a failed console operation, unless the run is ending anyway.
void Failed(ErrorNumber error, int host_errno) {
  if (RunEnding()) return;
  pollfd probe = {g_tty.fd, 0, 0};
  if (host::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP)) {
    SetBreakRequest();
    return;
  }
  if (g_tty.failure != kOk) return;
  g_tty.failure = error;
  g_tty.failure_errno = host_errno;
}

// poll() on the terminal (fds[0]) and the self-pipe (fds[1]). Without the
// self-pipe a signal cannot cut the wait short (the seam makes an
// interrupted poll again), so the wait goes in slices and looks at the
// signal flags between them (a key wait wakes on a break or a resize, a
// write only once the run is ending); `woken` then tells that one came in.
int Wait(pollfd fds[2], int timeout_ms, bool key_wait, bool& woken) {
  woken = false;
  if (WakePipeReadEnd() >= 0) return host::poll(fds, 2, timeout_ms);
  int left = timeout_ms;
  while (true) {
    const int slice = left < 0 ? kWaitSliceMs : std::min(left, kWaitSliceMs);
    const int ready = host::poll(fds, 1, slice);
    if (ready != 0) return ready;
    if (key_wait ? KeyWaitSignalled() : RunEnding()) {
      woken = true;
      return 0;
    }
    if (left >= 0 && (left -= slice) <= 0) return 0;
  }
}

void RestoreAtExit() {
  if (g_raw_active) WriteRaw("\x1b[0m", 4);
  TerminalRestore();
}

}  // namespace

bool TerminalOpen() {
  if (g_tty.fd >= 0) return true;
  // Never blocking: a terminal that stops reading must not stop the program.
  int fd = host::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  if (!host::isatty(fd) || host::tcgetattr(fd, &g_tty.saved) != 0) {
    host::close(fd);
    return false;
  }
  // The self-pipe lets a signal wake the key wait at once; without one
  // the waits go in slices.
  (void)OpenWakePipe();

  termios raw = g_tty.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | PARMRK);
  // Output goes exactly as the view sends it.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  // The quit key signals at once. The tty's own flush at that moment would
  // also drop output on its way to the screen, so the console discards the
  // keys typed ahead itself when it acts on the break.
  raw.c_lflag |= ISIG | NOFLSH;
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
  raw.c_cc[VDSUSP] = _POSIX_VDISABLE;
#endif
  raw.c_cc[VQUIT] = kQuitChar;
  g_tty.raw = raw;

  // A signal whose handler is missing would end the run with the terminal
  // raw, and a terminal left cooked would echo keys and hold them back
  // until Enter: either way the program does not start.
  const bool handled = CatchTerminalSignals();
  g_tty.fd = fd;
  if (!handled || host::tcsetattr(fd, TCSANOW, &raw) != 0) {
    g_tty.fd = -1;
    host::close(fd);
    return false;
  }
  g_raw_active = 1;
  static bool registered = false;
  if (!registered) registered = std::atexit(RestoreAtExit) == 0;
  return true;
}

void TerminalResumeRaw() {
  if (g_raw_active && host::tcgetpgrp(g_tty.fd) == host::getpgrp()) host::tcsetattr(g_tty.fd, TCSANOW, &g_tty.raw);
}

void TerminalRestoreAfterCrash() {
  if (g_raw_active) {
    WriteRaw("\x1b[0m", 4);
    if (!g_line_start) WriteRaw("\r\n", 2);
  }
  TerminalRestore();
}

void TerminalRestore() {
  if (!g_raw_active) return;
  g_raw_active = 0;
  host::tcsetattr(g_tty.fd, TCSANOW, &g_tty.saved);
}

bool TerminalWrite(std::string_view bytes) {
  if (g_tty.fd < 0) return false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  bool woken = false;
  bool written = true;
  while (left > 0) {
    ssize_t n = host::write(g_tty.fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    // Hung up or failed: nothing more to show.
    if (n == 0 || errno != EAGAIN) {
      if (n < 0) Failed(kWriteFault, errno);
      written = false;
      break;
    }
    // A full terminal: wait for room, but never once a break has come; the
    // self-pipe wakes the wait when a signal comes in.
    pollfd fds[2] = {{g_tty.fd, POLLOUT, 0}, {WakePipeReadEnd(), POLLIN, 0}};
    bool signalled = false;
    const int ready = RunEnding() ? 0 : Wait(fds, kWriteStallMs, false, signalled);
    if (ready < 0) Failed(kWriteFault, errno);
    if (ready < 0 || (ready == 0 && !signalled)) {
      written = false;  // stalled or failed: the bytes are dropped
      break;
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      DrainWakePipe();
      woken = true;
    }
  }
  if (woken) Wake();  // the key wait still learns of the signal
  return written;
}

void TerminalSize(int& rows, int& cols) {
  winsize ws{};
  if (g_tty.fd >= 0 && host::ioctl(g_tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    // No size reported (some serial and container terminals): the PC's screen.
    rows = 25;
    cols = 80;
  }
}

int TerminalRead(std::uint8_t* buf, std::size_t size, int timeout_ms) {
  if (g_tty.fd < 0) return 0;
  pollfd fds[2] = {{g_tty.fd, POLLIN, 0}, {WakePipeReadEnd(), POLLIN, 0}};
  bool signalled = false;
  int ready = Wait(fds, timeout_ms, true, signalled);
  if (ready == 0) return signalled ? -1 : 0;
  if (ready < 0) {
    Failed(kReadFault, errno);
    return -1;
  }
  if (fds[0].revents & POLLNVAL) {
    SetBreakRequest();  // no terminal left to read from
    return -1;
  }
  if (fds[1].revents & POLLIN) DrainWakePipe();
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t n = host::read(g_tty.fd, buf, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) SetBreakRequest();  // the terminal hung up
    if (n < 0 && errno != EAGAIN) Failed(kReadFault, errno);
  }
  return -1;
}

void TerminalFlushInput() {
  if (g_tty.fd >= 0) host::tcflush(g_tty.fd, TCIFLUSH);
}

ErrorNumber TerminalTakeFailure() {
  const ErrorNumber error = g_tty.failure;
  g_tty.failure = kOk;
  if (error != 0) {
    BeginOperation(kTerminalName);
    (void)NoteHostFailure(error, g_tty.failure_errno);  // the number is the one returned below
  }
  return error;
}

std::uint8_t TerminalQuitChar() { return kQuitChar; }

bool TerminalIsLinuxConsole() {
#ifdef KDGKBTYPE
  char type = 0;
  return g_tty.fd >= 0 && host::ioctl(g_tty.fd, KDGKBTYPE, &type) == 0;
#else
  return false;
#endif
}

void TerminalNoteLineStart(bool at_line_start) { g_line_start = at_line_start ? 1 : 0; }

bool StdoutIsTerminal() {
  if (g_tty.fd < 0 || !host::isatty(STDOUT_FILENO)) return false;
  struct stat out {}, tty {};
  if (host::fstat(STDOUT_FILENO, &out) == 0 && host::fstat(g_tty.fd, &tty) == 0 && out.st_rdev == tty.st_rdev) return true;
  // /dev/tty reports a device of its own; only the controlling terminal has
  // a foreground process group for us.
  return host::tcgetpgrp(STDOUT_FILENO) != -1;
}
