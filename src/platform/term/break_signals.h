#pragma once
// The process's signals. Ctrl-Break (the terminal's quit key) and SIGINT,
// SIGQUIT, SIGTERM, SIGHUP set the break request; a resize and a continue
// after a stop are noted for the console; a crash puts the terminal back
// before the process dies of it. Every handler wakes the key wait through a
// self-pipe.

// Installs `handler` for `sig` with `flags` through the seam; false when the host refuses.
bool CatchSignal(int sig, void (*handler)(int), int flags);
// The interactive run's handlers, all of them; false when the host refuses one.
bool CatchTerminalSignals();
// A run without a terminal: the four end signals as the break request (one
// the host refuses keeps its default, which still ends the run), and a
// closed reader of standard output passing silently.
void CatchSignalsWithoutTerminal();

// The break request: set by Ctrl-Break or an end signal at any moment.
bool BreakRequested();
void SetBreakRequest();
void ClearBreakRequest();
// Set with every break and never cleared: the run is ending, so output no
// longer waits for a terminal that takes nothing.
bool RunEnding();
// True once after each resize signal, and once after each continue (the
// terminal may show something else now, whatever its size).
bool TakeResizeSignal();
bool TakeContinueSignal();
// A break, a resize or a continue has come in that the key wait must see.
bool KeyWaitSignalled();

// The self-pipe that a signal writes a byte to. Opened non-blocking; false
// when the host gives none (the waits then go in slices).
bool OpenWakePipe();
int WakePipeReadEnd();  // -1 without the pipe
// Empties the pipe once its wake-up has been seen.
void DrainWakePipe();
// Writes the wake-up byte; async-signal-safe.
void Wake();
