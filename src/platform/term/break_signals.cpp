#include "platform/term/break_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/host/host_calls.h"
#include "platform/term/terminal.h"

namespace {

volatile std::sig_atomic_t g_break = 0;
volatile std::sig_atomic_t g_ending = 0;
volatile std::sig_atomic_t g_resize = 0;
volatile std::sig_atomic_t g_continued = 0;
int g_wake_read = -1, g_wake_write = -1;

void OnBreakSignal(int) {
  SetBreakRequest();
  Wake();
}

void OnResizeSignal(int) {
  g_resize = 1;
  Wake();
}

void OnContinue(int) {
  const int saved_errno = errno;
  // The shell may have set its own modes while the program was stopped.
  TerminalResumeRaw();
  errno = saved_errno;
  g_continued = 1;
  Wake();
}

// A crash still leaves the terminal usable, then dies as it would have:
// the handler was reset to the default action on entry. Where the host
// refuses the signal, the run ends with the exit code a shell gives for it
// (less the core), rather than going on after a crash.
void OnFatalSignal(int sig) {
  TerminalRestoreAfterCrash();
  if (host::raise(sig) != 0) std::_Exit(128 + sig);
}

void ClosePipe(int fds[2]) {
  host::close(fds[0]);
  host::close(fds[1]);
}

}  // namespace

bool CatchSignal(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // Interrupted host calls go on; the key wait is a poll, which is never
  // restarted, and the self-pipe wakes it in any case.
  sa.sa_flags = flags;
  return host::sigaction(sig, &sa, nullptr) == 0;
}

bool CatchTerminalSignals() {
  // A signal whose handler is missing would end the run with the terminal
  // raw: the caller does not start without all of them.
  bool handled = CatchSignal(SIGINT, OnBreakSignal, SA_RESTART) && CatchSignal(SIGQUIT, OnBreakSignal, SA_RESTART) &&
                 CatchSignal(SIGTERM, OnBreakSignal, SA_RESTART) && CatchSignal(SIGHUP, OnBreakSignal, SA_RESTART) &&
                 CatchSignal(SIGWINCH, OnResizeSignal, SA_RESTART) && CatchSignal(SIGCONT, OnContinue, SA_RESTART);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    handled = handled && CatchSignal(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  return handled && CatchSignal(SIGPIPE, SIG_IGN, 0);
}

void CatchSignalsWithoutTerminal() {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) (void)CatchSignal(sig, OnBreakSignal, SA_RESTART);
  (void)CatchSignal(SIGPIPE, SIG_IGN, 0);
}

bool BreakRequested() { return g_break != 0; }
void SetBreakRequest() {
  g_break = 1;
  g_ending = 1;
}
void ClearBreakRequest() { g_break = 0; }
bool RunEnding() { return g_ending != 0; }

bool TakeResizeSignal() {
  if (!g_resize) return false;
  g_resize = 0;
  return true;
}

bool TakeContinueSignal() {
  if (!g_continued) return false;
  g_continued = 0;
  return true;
}

bool KeyWaitSignalled() { return g_break || g_resize || g_continued; }

bool OpenWakePipe() {
  if (g_wake_read >= 0) return true;
  // A drain of the pipe needs it non-blocking: one that would not be made
  // so is not used.
  int pipe_fds[2];
  if (host::pipe(pipe_fds) != 0) return false;
  bool ready = true;
  for (int p : pipe_fds) {
    const int flags = host::fcntl(p, F_GETFL);
    ready = ready && host::fcntl(p, F_SETFD, FD_CLOEXEC) == 0 && flags >= 0 &&
            host::fcntl(p, F_SETFL, flags | O_NONBLOCK) == 0;
  }
  if (!ready) {
    ClosePipe(pipe_fds);
    return false;
  }
  g_wake_read = pipe_fds[0];
  g_wake_write = pipe_fds[1];
  return true;
}

int WakePipeReadEnd() { return g_wake_read; }

void DrainWakePipe() {
  char drain[64];
  while (host::read(g_wake_read, drain, sizeof drain) > 0) {
  }
}

void Wake() {
  const int saved_errno = errno;
  if (g_wake_write >= 0) {
    char byte = 0;
    [[maybe_unused]] ssize_t n = host::write(g_wake_write, &byte, 1);
  }
  errno = saved_errno;
}
