/*
 * Opens a pseudo-terminal, runs a forked child on its slave side and afterwards tells whether the
 * child left the terminal's settings as it found them. OpenPty comes first: it fills the Pty the
 * other calls read and takes the snapshot of the settings before any child exists. ForkOnPty needs
 * both descriptors open. ClosePty ends the pair and sets both to -1, the value that ResizePty and
 * PtySettingsRestored check for.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

namespace {

// The old flags are read and or-ed in, so those already set stay.
void AddFlags(int fd, int fd_flags, int fl_flags) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | fd_flags);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | fl_flags);
}

winsize SizeOf(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return ws;
}

}  // namespace

termios LoginShellSettings() {
  termios t{};
  t.c_iflag = BRKINT | ICRNL | IXON | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS8 | CREAD | HUPCL;
  t.c_lflag = ISIG | ICANON | IEXTEN | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE;
  t.c_cc[VINTR] = 3;
  t.c_cc[VQUIT] = 28;
  t.c_cc[VERASE] = 127;
  t.c_cc[VKILL] = 21;
  t.c_cc[VEOF] = 4;
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 1;
  t.c_cc[VSTART] = 17;
  t.c_cc[VSTOP] = 19;
  t.c_cc[VSUSP] = 26;
  t.c_cc[VREPRINT] = 18;
  t.c_cc[VDISCARD] = 15;
  t.c_cc[VWERASE] = 23;
  t.c_cc[VLNEXT] = 22;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

bool OpenPty(Pty& pty, int rows, int cols, const termios* settings) {
  winsize ws = SizeOf(rows, cols);
  termios wanted{};
  if (settings != nullptr) wanted = *settings;
  if (openpty(&pty.master, &pty.slave, nullptr, settings != nullptr ? &wanted : nullptr, &ws) != 0) return false;
  // Read back from the slave instead of copied from `settings`, so the snapshot holds what the
  // terminal really took, also when `settings` is null.
  tcgetattr(pty.slave, &pty.before);
  AddFlags(pty.master, FD_CLOEXEC, O_NONBLOCK);
  AddFlags(pty.slave, FD_CLOEXEC, 0);
  return true;
}

pid_t ForkOnPty(const Pty& pty, const std::function<void()>& body, int stdout_fd, int stderr_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only a session leader without a controlling terminal can take one, so this comes before
  // TIOCSCTTY.
  setsid();
  ioctl(pty.slave, TIOCSCTTY, 0);
  tcsetpgrp(pty.slave, getpid());
  dup2(pty.slave, 0);
  dup2(stdout_fd >= 0 ? stdout_fd : pty.slave, 1);
  if (stderr_fd >= 0) dup2(stderr_fd, 2);
  close(pty.master);
  if (pty.slave > 2) close(pty.slave);
  DefaultSignals();
  body();
  // Unlike exit, _exit runs no atexit handlers and flushes no stdio buffers inherited from the
  // parent.
  _exit(127);
}

void DefaultSignals() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP refuse a new action; the result is not looked at, so the loop passes over
  // them.
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ResizePty(const Pty& pty, int rows, int cols) {
  winsize ws = SizeOf(rows, cols);
  if (pty.master >= 0) ioctl(pty.master, TIOCSWINSZ, &ws);
}

bool PtySettingsRestored(const Pty& pty) {
  if (pty.slave < 0) return false;
  termios now{};
  if (tcgetattr(pty.slave, &now) != 0) return false;
  const termios& b = pty.before;
  return b.c_iflag == now.c_iflag && b.c_oflag == now.c_oflag && b.c_cflag == now.c_cflag &&
         b.c_lflag == now.c_lflag && std::memcmp(b.c_cc, now.c_cc, sizeof b.c_cc) == 0;
}

void ClosePty(Pty& pty) {
  if (pty.master >= 0) close(pty.master);
  if (pty.slave >= 0) close(pty.slave);
  pty.master = pty.slave = -1;
}
