#pragma once
// The controlling terminal: raw mode, size, reading bytes with a timeout,
// restore at every end. (The signals that wake its waits are the process's:
// break_signals.h.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos_error_numbers.h"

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

// For the signal handlers, async-signal-safe: raw mode set again after a
// continue (where the program has the terminal's foreground, the shell may
// have set its own modes meanwhile); the terminal put back as a crash leaves
// it, the shell's prompt on a line of its own.
void TerminalResumeRaw();
void TerminalRestoreAfterCrash();

// Current size; 80x25 when unknown or reported as 0 rows or 0 columns.
void TerminalSize(int& rows, int& cols);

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

// The terminal's quit character: Ctrl-\ while the program runs.
std::uint8_t TerminalQuitChar();

// True on the Linux console, whose shifted function keys differ.
bool TerminalIsLinuxConsole();

// Tells the crash path whether the terminal's cursor is at a line start, so
// that a fatal signal still leaves the shell's prompt on a line of its own.
void TerminalNoteLineStart(bool at_line_start);

// True when standard output is this same terminal.
bool StdoutIsTerminal();
