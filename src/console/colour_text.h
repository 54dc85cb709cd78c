#pragma once
// Colour-coded console text: an underscore and the character after it set
// the foreground colour and are not shown.
#include <cstdint>
#include <string_view>

// Colour a code character sets, or -1 for a character that is no code.
int ColorOfCode(char code);
// Visible width by the centring rule (may be negative).
int VisibleWidth(std::string_view text);
// Column that centres a text of width w on 80 columns (signed, truncating).
int CenteredColumn(int width);

void WriteColor(std::string_view text);
void WriteCentered(std::uint8_t row, std::string_view text);
