#pragma once
// The console primitives: an 80x25 text screen with a cursor and colours,
// and a keyboard read a key at a time or a line at a time. The screen is a
// model drawn on the controlling terminal after every write operation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/term/screen_model.h"

constexpr std::size_t kReadLineMax = 126;

// Starts the console on the controlling terminal; false when there is none.
bool ConsoleInit();
// Starts the console on the model alone, with no terminal (for tests). Keys
// come from QueueTestKeys.
void ConsoleInitHeadless();
void QueueTestKeys(std::string_view bytes);
// Starts the console without a terminal for a scripted run: the answer
// lines (code page 437, as ReadLine would return them) are typed in turn,
// any other key wait gets Enter at once, and the screen goes to standard
// output as plain lines.
void ConsoleInitScripted(const std::vector<std::string>& answers);

void ClearScreen();
void SetForeground(int colour);
void MoveCursor(std::uint8_t col, std::uint8_t row);
std::uint8_t CursorRow();
void WriteText(std::string_view text);
void WriteLine(std::string_view text);
std::uint8_t GetKey();
std::string ReadLine();
// Acts on a break request that came since the last console operation, as a
// write operation does, for a wait that neither writes nor reads a key.
void ConsolePollBreak();

// Between these two, the write operations of one text are drawn on the
// terminal together, once the text is complete (the model and the break
// test still go a write operation at a time). They nest.
void ConsoleHoldDrawing();
void ConsoleDrawHeld();

// Closes the console at a stop: colours reset, terminal modes restored,
// cursor where the model's cursor is.
void ConsoleClose();
// Last of all: a line break where the terminal's cursor is not at the start
// of a line. `stdout_wrote_line` tells that a line ending in CR LF went to
// standard output after ConsoleClose.
void ConsoleFinalLineBreak(bool stdout_wrote_line);

const Screen& ConsoleScreen();
