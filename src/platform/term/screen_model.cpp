/*
 * Applies characters, clears and cursor moves to a Screen held by the caller. The cursor stays
 * within the 80x25 cells, which the unchecked indexing relies on.
 */
#include "platform/term/screen_model.h"

namespace {

void ScreenScrollUp(Screen& s) {
  // Going from the top down, each row is copied before it is overwritten.
  for (int r = 1; r < kScreenRows; ++r) s.cells[r - 1] = s.cells[r];
  s.cells[kScreenRows - 1].fill(Cell{' ', s.fg});
  ++s.scrolls;
}

void LineFeed(Screen& s) {
  if (s.row < kScreenRows) {
    ++s.row;
  } else {
    ScreenScrollUp(s);
  }
}

}  // namespace

void ScreenPut(Screen& s, std::uint8_t ch) {
  switch (ch) {
    case 7:
      ++s.bells;
      return;
    case 8:
      if (s.col > 1) --s.col;
      return;
    case 10:
      LineFeed(s);
      return;
    case 13:
      s.col = 1;
      return;
    default:
      break;
  }
  // Filling column 80 of row 25 scrolls at once, without waiting for another character.
  s.cells[s.row - 1][s.col - 1] = Cell{ch, s.fg};
  if (s.col < kScreenCols) {
    ++s.col;
  } else {
    s.col = 1;
    LineFeed(s);
  }
}

void ScreenClear(Screen& s) {
  for (auto& line : s.cells) line.fill(Cell{' ', s.fg});
  s.col = 1;
  s.row = 1;
}

void ScreenMoveCursor(Screen& s, int col, int row) {
  if (col < 1 || col > kScreenCols || row < 1 || row > kScreenRows) return;
  s.col = col;
  s.row = row;
}
