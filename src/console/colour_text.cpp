#include "console/colour_text.h"

#include "platform/term/console_primitives.h"

int ColorOfCode(char code) {
  if (code >= '1' && code <= '9') return code - '0';
  if (code >= 'A' && code <= 'F') return code - 'A' + 10;
  return -1;
}

int VisibleWidth(std::string_view text) {
  int width = static_cast<int>(text.size());
  // The first character is never a code character, and an underscore in the
  // last place has none after it.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '_') width -= 2;
  return width;
}

int CenteredColumn(int width) { return (80 - width) / 2; }

void WriteColor(std::string_view text) {
  ConsoleHoldDrawing();
  bool code_pending = false;
  for (char c : text) {
    bool shown = !code_pending;
    if (code_pending) {
      if (int colour = ColorOfCode(c); colour >= 0) SetForeground(colour);
      code_pending = false;
    }
    if (c == '_') {
      code_pending = true;
      shown = false;
    }
    if (shown) WriteText(std::string_view(&c, 1));
  }
  ConsoleDrawHeld();
}

void WriteCentered(std::uint8_t row, std::string_view text) {
  int column = CenteredColumn(VisibleWidth(text));
  // The signed column decides: a text too wide to centre starts where the
  // cursor stands.
  ConsoleHoldDrawing();
  if (column >= 1 && column <= 80) MoveCursor(static_cast<std::uint8_t>(column), row);
  WriteColor(text);
  ConsoleDrawHeld();
}
