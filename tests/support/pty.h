#pragma once
// The tests' one pseudo-terminal driver: a terminal of a given size and
// settings, and a child process whose controlling terminal it is. The
// end-to-end harness runs the program in it; the console's unit tests run
// a piece of the console in it.
#include <sys/types.h>
#include <termios.h>

#include <functional>

struct Pty {
  int master = -1;  // close-on-exec and non-blocking
  int slave = -1;   // close-on-exec; kept open so the terminal outlives the child
  termios before{};  // the settings when the child starts
};

// Opens a terminal of rows x cols; `settings` nullptr gives the system's own.
// False (with errno) when none can be had.
bool OpenPty(Pty& pty, int rows, int cols, const termios* settings = nullptr);

// Forks a child in a session of its own with the terminal as its controlling
// terminal and foreground, standard input on it, standard output on it or
// on `stdout_fd`, standard error on `stderr_fd` (-1: as it was), and every
// signal at its default. The child runs `body`, then ends with 127. Returns
// the child's pid, or -1 (with errno). In a process with more than one
// thread, `body` may only make async-signal-safe calls.
pid_t ForkOnPty(const Pty& pty, const std::function<void()>& body, int stdout_fd = -1, int stderr_fd = -1);

void ResizePty(const Pty& pty, int rows, int cols);

// The terminal's settings now equal those at the start.
bool PtySettingsRestored(const Pty& pty);

void ClosePty(Pty& pty);
