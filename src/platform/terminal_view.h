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
  // What the terminal shows, by terminal row: VisibleRows x kScreenCols cells
  // (cells right of the terminal's width unused). A cell erased by the
  // terminal is a space of colour kErasedColour. Valid when known.
  std::vector<Cell> shown;
  int cursor_col = -1, cursor_row = -1;  // terminal cursor, 0-based; -1 unknown
  int sgr_fg = -1;             // PC colour last sent; -1 the terminal's default
  unsigned bells_rung = 0;     // the model's bells already sent
  unsigned scrolls_seen = 0;   // the model's scroll count at the last render
};

constexpr std::uint8_t kErasedColour = 0xFF;

// Bytes that make the terminal show `model` (its visible rows, cursor and
// bells), updating `view` to what the terminal will then show.
std::string RenderView(TerminalView& view, const Screen& model);

// Call when the terminal's size may have changed: unless it is the size
// already drawn, the next render clears the terminal and draws it all.
void ResizeView(TerminalView& view, int rows, int cols);

// Terminal rows and columns that show model cells.
int VisibleRows(const TerminalView& view);
int VisibleCols(const TerminalView& view);
// The model row (0-based) on the terminal's first row for this cursor row:
// the top rows until the cursor goes below them, then the rows ending with it.
int ViewTopFor(const TerminalView& view, int cursor_row_1based);

// Moves the terminal cursor to where the model's cursor is shown.
std::string CursorToModel(TerminalView& view, const Screen& model);

// SGR sequence for a PC colour 0..15 (30-37, 90-97).
std::string SgrForColour(int pc_colour);

// True when two cells look the same on a terminal whose background is never
// set: blanks are alike whatever their colour.
bool SameLook(const Cell& a, const Cell& b);
