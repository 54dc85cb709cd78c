#pragma once
// The controlling terminal: raw mode, size, reading bytes with a timeout,
// signals turned into the break request, restore at every end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/term/break_request.h"

// Opens /dev/tty, saves its settings and switches to raw input without echo
// (the quit key stays the terminal's Ctrl-Break; interrupt, suspend and flow
// control are off). Installs the signal handlers. False without a terminal.
bool TerminalOpen();
// Restores the saved settings (idempotent, async-signal-safe inside). The
// terminal stays open for writing.
void TerminalRestore();

// Writes all bytes; a terminal that went away shows nothing. Returns false
// when bytes were dropped (a stalled or failed terminal), so the view can
// redraw later.
bool TerminalWrite(std::string_view bytes);

// Current size; 80x25 when unknown or reported as 0 rows or 0 columns.
void TerminalSize(int& rows, int& cols);
// True once after each resize signal.
bool TerminalTakeResize();
// True once after the program was stopped and continued: the terminal may
// show something else now, whatever its size.
bool TerminalTakeContinued();

// Waits up to timeout_ms (-1: forever) for input. Returns the number of
// bytes read into buf (>0), 0 on timeout, -1 when woken by a signal
// (break request or resize) without input. A terminal that hung up sets
// the break request.
int TerminalRead(std::uint8_t* buf, std::size_t size, int timeout_ms);
// The DOS number of a terminal call that failed since the last look (160
// for a write, 161 for a key read), or 0; taking it notes the failure for
// the line that names it. A hang-up sets the break request instead; nothing is
// noted once the run is ending.
[[nodiscard]] ErrorNumber TerminalTakeFailure();
// Discards input typed ahead.
void TerminalFlushInput();

// The break request (break_request.h) is set here by Ctrl-Break (the quit
// key) or SIGINT, SIGQUIT, SIGTERM, SIGHUP at any moment.

// Installs `handler` for `sig` with `flags` through the seam; false when the host refuses.
bool CatchSignal(int sig, void (*handler)(int), int flags);

// The terminal's quit character: Ctrl-\ while the program runs.
std::uint8_t TerminalQuitChar();

// True on the Linux console, whose shifted function keys differ.
bool TerminalIsLinuxConsole();

// Tells the crash path whether the terminal's cursor is at a line start, so
// that a fatal signal still leaves the shell's prompt on a line of its own.
void TerminalNoteLineStart(bool at_line_start);

// True when standard output is this same terminal.
bool StdoutIsTerminal();
