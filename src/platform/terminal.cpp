#include "platform/terminal.h"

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

namespace {

constexpr std::uint8_t kQuitChar = 0x1C;  // Ctrl-\ stands for Ctrl-Break

struct TerminalState {
  int fd = -1;
  termios saved{};
  termios raw{};
  int wake_read = -1, wake_write = -1;  // self-pipe: signals wake the key wait
};

TerminalState g_tty;
volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_resize = 0;
volatile std::sig_atomic_t g_continued = 0;
volatile std::sig_atomic_t g_raw_active = 0;
volatile std::sig_atomic_t g_line_start = 1;

void Wake() {
  int saved_errno = errno;
  if (g_tty.wake_write >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = write(g_tty.wake_write, &byte, 1);
  }
  errno = saved_errno;
}

void OnBreakSignal(int) {
  g_break = 1;
  Wake();
}

void OnResizeSignal(int) {
  g_resize = 1;
  Wake();
}

void OnContinue(int) {
  int saved_errno = errno;
  // The shell may have set its own modes while the program was stopped.
  if (g_raw_active && tcgetpgrp(g_tty.fd) == getpgrp()) tcsetattr(g_tty.fd, TCSANOW, &g_tty.raw);
  errno = saved_errno;
  g_continued = 1;
  Wake();
}

void WriteRaw(const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(g_tty.fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A crash still leaves the terminal usable, then dies as it would have.
void OnFatalSignal(int sig) {
  if (g_raw_active) {
    WriteRaw("\x1b[0m", 4);
    if (!g_line_start) WriteRaw("\r\n", 2);
  }
  TerminalRestore();
  raise(sig);  // the handler was reset to the default action on entry
}

void Handle(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;  // no SA_RESTART: a key wait must wake
  sigaction(sig, &sa, nullptr);
}

void RestoreAtExit() {
  if (g_raw_active) WriteRaw("\x1b[0m", 4);
  TerminalRestore();
}

}  // namespace

bool TerminalOpen() {
  if (g_tty.fd >= 0) return true;
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  if (!isatty(fd) || tcgetattr(fd, &g_tty.saved) != 0) {
    close(fd);
    return false;
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) == 0) {
    for (int p : pipe_fds) {
      fcntl(p, F_SETFD, FD_CLOEXEC);
      fcntl(p, F_SETFL, fcntl(p, F_GETFL) | O_NONBLOCK);
    }
    g_tty.wake_read = pipe_fds[0];
    g_tty.wake_write = pipe_fds[1];
  }
  g_tty.fd = fd;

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

  Handle(SIGINT, OnBreakSignal, 0);
  Handle(SIGQUIT, OnBreakSignal, 0);
  Handle(SIGTERM, OnBreakSignal, 0);
  Handle(SIGHUP, OnBreakSignal, 0);
  Handle(SIGWINCH, OnResizeSignal, 0);
  Handle(SIGCONT, OnContinue, 0);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Handle(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  signal(SIGPIPE, SIG_IGN);

  if (tcsetattr(fd, TCSANOW, &raw) == 0) g_raw_active = 1;
  static bool registered = false;
  if (!registered) registered = std::atexit(RestoreAtExit) == 0;
  return true;
}

void TerminalRestore() {
  if (!g_raw_active) return;
  g_raw_active = 0;
  tcsetattr(g_tty.fd, TCSANOW, &g_tty.saved);
}

bool TerminalIsOpen() { return g_tty.fd >= 0; }

bool TerminalWrite(std::string_view bytes) {
  if (g_tty.fd < 0) return false;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(g_tty.fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{g_tty.fd, POLLOUT, 0};
      poll(&out, 1, 1000);
    } else {
      return false;  // hung up (EIO) or gone: nothing more to show
    }
  }
  return true;
}

void TerminalSize(int& rows, int& cols) {
  winsize ws{};
  if (g_tty.fd >= 0 && ioctl(g_tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = ws.ws_row;
    cols = ws.ws_col;
  } else {
    rows = 24;
    cols = 80;
  }
}

bool TerminalTakeResize() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

bool TerminalTakeContinued() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

int TerminalRead(std::uint8_t* buf, std::size_t size, int timeout_ms) {
  if (g_tty.fd < 0) return 0;
  pollfd fds[2] = {{g_tty.fd, POLLIN, 0}, {g_tty.wake_read, POLLIN, 0}};
  int ready = poll(fds, g_tty.wake_read >= 0 ? 2 : 1, timeout_ms);
  if (ready == 0) return 0;
  if (ready < 0) {
    if (errno != EINTR) SetBreakRequest();
    return -1;
  }
  if (fds[0].revents & POLLNVAL) {
    SetBreakRequest();  // no terminal left to read from
    return -1;
  }
  if (fds[1].revents & POLLIN) {
    char drain[64];
    while (read(g_tty.wake_read, drain, sizeof drain) > 0) {
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t n = read(g_tty.fd, buf, size);
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) SetBreakRequest();  // the terminal hung up
  }
  return -1;
}

void TerminalFlushInput() {
  if (g_tty.fd >= 0) tcflush(g_tty.fd, TCIFLUSH);
}

bool BreakRequested() { return g_break != 0; }
void SetBreakRequest() { g_break = 1; }
void ClearBreakRequest() { g_break = 0; }

std::uint8_t TerminalQuitChar() { return kQuitChar; }

bool TerminalIsLinuxConsole() {
#ifdef KDGKBTYPE
  char type = 0;
  return g_tty.fd >= 0 && ioctl(g_tty.fd, KDGKBTYPE, &type) == 0;
#else
  return false;
#endif
}

void TerminalNoteLineStart(bool at_line_start) { g_line_start = at_line_start ? 1 : 0; }

bool StdoutIsTerminal() {
  if (g_tty.fd < 0 || !isatty(STDOUT_FILENO)) return false;
  struct stat out {}, tty {};
  if (fstat(STDOUT_FILENO, &out) == 0 && fstat(g_tty.fd, &tty) == 0 && out.st_rdev == tty.st_rdev) return true;
  // /dev/tty reports a device of its own; only the controlling terminal has
  // a foreground process group for us.
  return tcgetpgrp(STDOUT_FILENO) != -1;
}
