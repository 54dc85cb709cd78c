#pragma once
// The one pseudo-terminal driver of the tests and benchmarks: a terminal of
// a given size and settings, and a child process whose controlling terminal
// it is. The end-to-end harness runs the program in it, the console's unit
// tests a piece of the console, bench/ptydrive the programs it times.
#include <sys/types.h>
#include <termios.h>

#include <functional>

struct Pty {
  int master = -1;  // close-on-exec and non-blocking
  int slave = -1;   // close-on-exec; kept open so the terminal outlives the child
  termios before{};  // the settings when the child starts
};

// The settings a login shell's terminal has: line editing, echo, signals,
// CR/NL translation.
termios LoginShellSettings();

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

// Every signal at its default and none blocked, as a program expects them
// at its start; for a child between fork and exec (async-signal-safe).
void DefaultSignals();

void ResizePty(const Pty& pty, int rows, int cols);

// The terminal's settings now equal those at the start.
bool PtySettingsRestored(const Pty& pty);

void ClosePty(Pty& pty);
