#pragma once
// The terminal as a view of the screen model: what the terminal shows now,
// and the pure function from that and the model to the bytes to send.
#include <string>
#include <vector>

#include "platform/term/screen_model.h"

struct TerminalView {
  int rows = 25, cols = 80;  // the terminal's size
  int top = 0;               // model row (0-based) shown on the terminal's first row
  bool known = false;        // false: the terminal's contents are unknown (start, resize)
  // What the terminal shows, by terminal row: min(rows, 25) x kScreenCols cells
  // (cells right of the terminal's width unused). A cell erased by the
  // terminal is a space of colour kErasedColour. Valid when known.
  std::vector<Cell> shown;
  int cursor_col = -1, cursor_row = -1;  // terminal cursor, 0-based; -1 unknown
  int sgr_fg = -1;             // PC colour last sent; -1 the terminal's default
  unsigned bells_rung = 0;     // the model's bells already sent
  unsigned scrolls_seen = 0;   // the model's scroll count at the last render
  bool cp437 = false;          // the terminal takes and sends code page 437 bytes, not UTF-8
  bool operator==(const TerminalView&) const = default;
};

constexpr std::uint8_t kErasedColour = 0xFF;

// The bytes to send, and the view of the terminal once it has taken them.
struct Rendering {
  std::string bytes;
  TerminalView view;
};

// Bytes that make the terminal show `model` (its visible rows, cursor and
// bells), from what `view` says it shows now. Changes neither: the caller
// takes the new view once the bytes are sent.
Rendering RenderView(const TerminalView& view, const Screen& model);

// Call when the terminal's size may have changed: unless it is the size
// already drawn, the next render clears the terminal and draws it all.
void ResizeView(TerminalView& view, int rows, int cols);

// Moves the terminal cursor to where the model's cursor is shown.
Rendering CursorToModel(const TerminalView& view, const Screen& model);
