// The writer rules of the 80x25 screen model.
#include "platform/term/screen_model.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "unit/screen_text.h"

namespace {

// Drives the screen model one byte at a time through ScreenPut and then reads its cells, cursor
// and counters directly. Write feeds whole strings, Lettered supplies a full screen on which
// scrolling shows, and two tables cover the control codes and the cursor moves. The cursor counts
// columns and rows from 1 while the cells are indexed from 0, so a cell is found by taking 1 from
// each.
void Write(Screen& s, std::string_view text) {
  for (char c : text) ScreenPut(s, static_cast<std::uint8_t>(c));
}

// Fills every row with its own letter so that moved rows can be told apart.
Screen Lettered() {
  // Row 1 holds A and row 25 holds Y. Colour 2 differs from the starting 7, so untouched cells
  // also differ from freshly blanked ones.
  Screen s;
  for (int r = 0; r < kScreenRows; ++r) {
    for (auto& cell : s.cells[r]) cell = Cell{static_cast<std::uint8_t>('A' + r), 2};
  }
  return s;
}

TEST(ScreenModel, StartsBlankLightGrayAtTopLeft) {
  Screen s;
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.row, 1);
  EXPECT_EQ(s.fg, 7);
  for (const auto& line : s.cells) {
    for (const Cell& c : line) EXPECT_EQ(c, (Cell{' ', 7}));
  }
}

TEST(ScreenModel, PutsCharactersInCurrentColoursAndMovesRight) {
  Screen s;
  s.fg = 12;
  Write(s, "Hi");
  EXPECT_EQ(s.cells[0][0], (Cell{'H', 12}));
  EXPECT_EQ(s.cells[0][1], (Cell{'i', 12}));
  EXPECT_EQ(s.col, 3);
  EXPECT_EQ(s.row, 1);
}

// Start and wanted positions count from 1, as the cursor does. A code that puts a cell lands at
// the start position, not at the wanted one.
struct ControlCase {
  const char* name;
  std::uint8_t code;
  int start_col, start_row;
  int want_col, want_row;
  bool puts_cell;  // the code lands in the cell as a character
};

class ControlCodes : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlCodes, FollowTheWriterRules) {
  const ControlCase& c = GetParam();
  Screen s;
  // Puts text in row 1 so that a backspace or carriage return that erased something would be
  // noticed.
  Write(s, "xyz");
  s.col = c.start_col;
  s.row = c.start_row;
  // Taken after the cursor is placed, so that ScreenPut is the only step between the two states
  // compared.
  const Screen before = s;
  ScreenPut(s, c.code);
  EXPECT_EQ(s.col, c.want_col);
  EXPECT_EQ(s.row, c.want_row);
  if (c.puts_cell) {
    EXPECT_EQ(s.cells[c.start_row - 1][c.start_col - 1], (Cell{c.code, 7}));
  } else {
    EXPECT_EQ(s.cells, before.cells) << "nothing is erased or written";
  }
}

// Of the codes here only 7, 8, 10 and 13 act. The others, even NUL, tab and Esc, are stored as
// characters and move the cursor one column on.
INSTANTIATE_TEST_SUITE_P(
    All, ControlCodes,
    testing::Values(ControlCase{"BellStays", 7, 3, 1, 3, 1, false},
                    ControlCase{"BackspaceMovesLeft", 8, 3, 1, 2, 1, false},
                    ControlCase{"BackspaceStopsAtColumnOne", 8, 1, 5, 1, 5, false},
                    ControlCase{"LineFeedKeepsColumn", 10, 3, 1, 3, 2, false},
                    ControlCase{"CarriageReturn", 13, 3, 4, 1, 4, false},
                    ControlCase{"NulIsACharacter", 0, 2, 1, 3, 1, true},
                    ControlCase{"TabIsACharacter", 9, 2, 1, 3, 1, true},
                    ControlCase{"FormFeedIsACharacter", 12, 2, 1, 3, 1, true},
                    ControlCase{"EscIsACharacter", 27, 2, 1, 3, 1, true},
                    ControlCase{"CtrlZIsACharacter", 26, 2, 1, 3, 1, true},
                    ControlCase{"DelIsACharacter", 127, 2, 1, 3, 1, true},
                    ControlCase{"HighCodeIsACharacter", 219, 2, 1, 3, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenModel, BellIsCountedAndWritesNothing) {
  Screen s;
  Write(s, "\a\a");
  EXPECT_EQ(s.bells, 2u);
  EXPECT_EQ(s.col, 1);
}

// The cursor cannot go below row 25, so the contents move up instead: B reaches the top, Y goes
// from index 24 to 23, and the new last row takes the colour set now, not that of the old row.
TEST(ScreenModel, LineFeedOnRow25ScrollsWithBlankRowInCurrentColours) {
  Screen s = Lettered();
  s.row = 25;
  s.col = 7;
  s.fg = 11;
  ScreenPut(s, 10);
  EXPECT_EQ(s.row, 25);
  EXPECT_EQ(s.col, 7);
  EXPECT_EQ(s.scrolls, 1u);
  EXPECT_EQ(s.cells[0][0].ch, 'B') << "the top row is lost";
  EXPECT_EQ(s.cells[23][79].ch, 'Y');
  for (const Cell& c : s.cells[24]) EXPECT_EQ(c, (Cell{' ', 11}));
}

// The cursor moves on as soon as column 80 is filled, without waiting for the next character as
// many terminals do.
TEST(ScreenModel, ColumnEightyWrapsAtOnce) {
  Screen s;
  s.col = 80;
  s.row = 3;
  ScreenPut(s, 'Q');
  EXPECT_EQ(s.cells[2][79].ch, 'Q');
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.row, 4);
  EXPECT_EQ(s.scrolls, 0u);
}

// Wrapping from column 80 of row 25 needs a row 26, so the screen scrolls within the same call.
// The ! written at index 24 is therefore found at index 23, among the Ys of its row.
TEST(ScreenModel, FillingTheLastCellScrollsBeforeAnythingElse) {
  Screen s = Lettered();
  s.col = 80;
  s.row = 25;
  ScreenPut(s, '!');
  EXPECT_EQ(s.scrolls, 1u);
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.row, 25);
  EXPECT_EQ(s.cells[23][79].ch, '!') << "the character moved up with its row";
  EXPECT_EQ(s.cells[23][78].ch, 'Y');
  EXPECT_EQ(RowText(s, 25), "");
}

TEST(ScreenModel, LongTextWrapsRowByRow) {
  Screen s;
  // 200 characters make 80 + 80 + 40, so the cursor ends in row 3 at column 41.
  Write(s, std::string(200, 'w'));
  EXPECT_EQ(RowText(s, 1), std::string(80, 'w'));
  EXPECT_EQ(RowText(s, 2), std::string(80, 'w'));
  EXPECT_EQ(RowText(s, 3), std::string(40, 'w'));
  EXPECT_EQ(s.col, 41);
  EXPECT_EQ(s.row, 3);
}

TEST(ScreenModel, LineBreakIsCarriageReturnThenLineFeed) {
  Screen s;
  Write(s, "one\r\ntwo\r\n");
  EXPECT_EQ(RowText(s, 1), "one");
  EXPECT_EQ(RowText(s, 2), "two");
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.row, 3);
}

TEST(ScreenModel, BackspaceDoesNotEraseNorGoUpARow) {
  Screen s;
  // After "ab" the cursor is in column 3; two backspaces bring it to column 1, where X replaces
  // the a and the b stays.
  Write(s, "ab\b\bX");
  EXPECT_EQ(RowText(s, 1), "Xb");
  s.col = 1;
  s.row = 2;
  ScreenPut(s, 8);
  EXPECT_EQ(s.row, 2);
  EXPECT_EQ(s.col, 1);
}

TEST(ScreenModel, ClearFillsSpacesInCurrentColoursAndHomesCursor) {
  Screen s = Lettered();
  s.fg = 3;
  s.col = 40;
  s.row = 20;
  ScreenClear(s);
  EXPECT_EQ(s.col, 1);
  EXPECT_EQ(s.row, 1);
  for (const auto& line : s.cells) {
    for (const Cell& c : line) EXPECT_EQ(c, (Cell{' ', 3}));
  }
}

struct MoveCase {
  int col, row;
  bool applied;
};

// Each case starts from column 5, row 6, values no case asks for, so a move that took only one of
// the two would show.
class CursorMoves : public testing::TestWithParam<MoveCase> {};

TEST_P(CursorMoves, AppliesBothOrNeither) {
  const MoveCase& m = GetParam();
  Screen s;
  s.col = 5;
  s.row = 6;
  ScreenMoveCursor(s, m.col, m.row);
  EXPECT_EQ(s.col, m.applied ? m.col : 5);
  EXPECT_EQ(s.row, m.applied ? m.row : 6);
}

// The limits are tried on both sides: 80 and 25 are accepted, 81 and 26 are not, nor is 0. Most
// refused moves have one valid coordinate, which must not be applied alone.
INSTANTIATE_TEST_SUITE_P(All, CursorMoves,
                         testing::Values(MoveCase{1, 1, true}, MoveCase{80, 25, true}, MoveCase{34, 12, true},
                                         MoveCase{0, 10, false}, MoveCase{81, 10, false},
                                         MoveCase{10, 0, false}, MoveCase{10, 26, false},
                                         MoveCase{0, 0, false}, MoveCase{-1, 3, false},
                                         MoveCase{255, 255, false}));

}  // namespace
