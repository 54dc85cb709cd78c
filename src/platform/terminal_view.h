#pragma once
// The terminal as a view of the screen model: what the terminal shows now,
// and the pure function from that and the model to the bytes to send.
#include <string>
#include <vector>

#include "platform/screen_model.h"

struct TerminalView {
  int rows = 25, cols = 80;  // the terminal's size
  int top = 0;               // model row (0-based) shown on the terminal's first row
  bool known = false;        // false: the terminal's contents are unknown (start, resize)
  // What the terminal shows in the model's area, by model row; valid when known.
  std::vector<Cell> shown;   // kScreenRows * kScreenCols
  int cursor_col = 0, cursor_row = 0;  // terminal cursor, 0-based; -1 when unknown
  int sgr_fg = -1;           // foreground last sent; -1 unknown
};

// Bytes that make the terminal show `model` (its visible rows, cursor and
// bells), updating `view` to what the terminal will then show.
std::string RenderView(TerminalView& view, const Screen& model);

// Call when the terminal's size changed: the next render redraws it all.
void ResizeView(TerminalView& view, int rows, int cols);

// SGR sequence for a PC colour 0..15 (30-37, 90-97).
std::string SgrForColour(int pc_colour);
