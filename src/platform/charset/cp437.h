#pragma once
// Code page 437: the glyph of each character code, and back. Pure tables,
// shared by the terminal and the DOS layer's host names.
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 text of the glyph shown for `code` (controls 1-31 and 127 as their
// PC glyphs, 0 as a blank).
std::string_view Cp437Glyph(std::uint8_t code);

// What a code page 437 terminal is sent for `code`: the byte itself, but a
// stand-in '?' for the control codes 1-31 and 127, which it would act on
// (0 as a blank).
std::string_view Cp437TerminalByte(std::uint8_t code);

// The code page 437 code of a Unicode character typed at the keyboard,
// or -1 where it has none.
int Cp437FromUnicode(char32_t c);

// The UTF-8 spelling of code page 437 text: ASCII stays, codes 128 to 255
// become their glyphs.
std::string Cp437ToUtf8(std::string_view text);
