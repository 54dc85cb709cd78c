#pragma once
// The 80x25 text screen the program writes to, knowing nothing of
// terminals: cells, colours, cursor and the writer rules.
#include <array>
#include <cstdint>

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t fg = 7;  // 0..15, PC palette; the background is the terminal's own
  bool operator==(const Cell&) const = default;
};

// A cell that shows nothing: a space, or code 0, which the PC shows blank.
constexpr bool IsBlank(const Cell& c) { return c.ch == ' ' || c.ch == 0; }

struct Screen {
  std::array<std::array<Cell, kScreenCols>, kScreenRows> cells{};
  int col = 1, row = 1;  // 1-based cursor
  std::uint8_t fg = 7;
  unsigned bells = 0;    // BELs written, ever (a view rings the ones it has not rung)
  unsigned scrolls = 0;  // scrolls made, ever (lets a view follow cheaply)
};

// Handles one character at the cursor by the writer rules (BEL, BS, LF, CR,
// others put with immediate wrap at column 80 and scroll at row 25).
void ScreenPut(Screen& s, std::uint8_t ch);
void ScreenClear(Screen& s);
// Ignores the move unless column is 1..80 and row 1..25.
void ScreenMoveCursor(Screen& s, int col, int row);
