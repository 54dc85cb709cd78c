// Colour-coded text on the screen model: codes, centring and the MORE pause.
#include <gtest/gtest.h>

#include <string>

#include "console/colour_text.h"
#include "console/more_pause.h"
#include "platform/term/console_primitives.h"
#include "unit/screen_text.h"

namespace {

std::string RowText(int row) { return ::RowText(ConsoleScreen(), row); }

int FgAt(int col, int row) { return ConsoleScreen().cells[row - 1][col - 1].fg; }

class ColourText : public ::testing::Test {
 protected:
  void SetUp() override {
    ConsoleInitHeadless();
    SetForeground(7);
    ClearScreen();
  }
};

TEST(ColourCodes, CodeCharactersAndWidths) {
  const char* const valid = "123456789ABCDEF";
  for (int i = 0; valid[i] != '\0'; ++i) EXPECT_EQ(ColorOfCode(valid[i]), i + 1) << valid[i];
  for (char c : std::string("0abcdefGZ _\x7f")) EXPECT_EQ(ColorOfCode(c), -1) << int(c);

  struct Case { const char* text; int width; } cases[] = {
      {"", 0}, {"_B", 0}, {"abc", 3}, {"_", 1}, {"a_", 2}, {"__B", -1},
      {"_3<_BMORE_3>", 6}, {"_CKELMOOR Restaurant & Tavern Installation", 40},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleWidth(c.text), c.width) << c.text;

  struct Col { int width, column; } cols[] = {{11, 34}, {0, 40}, {78, 1}, {79, 0}, {80, 0}, {81, 0},
                                                {82, -1}, {-1, 40}, {-82, 81}};
  for (const Col& c : cols) EXPECT_EQ(CenteredColumn(c.width), c.column) << c.width;
}

TEST_F(ColourText, ShowsOnlyCharactersOutsideCodes) {
  struct Case { const char* text; const char* shown; int colour; } cases[] = {
      {"", "", 7},
      {"_B", "", 11},
      {"a_Gb", "ab", 7},          // G is no code: both hidden, colour kept
      {"a_0b_ac", "abc", 7},      // 0 and lower case are no codes
      {"x__Cy", "xy", 12},        // a second underscore starts a new code
      {"end_", "end", 7},         // a last underscore shows nothing, sets nothing
      {"_Ared_9blue", "redblue", 9},
  };
  for (const Case& c : cases) {
    SetForeground(7);
    ClearScreen();
    WriteColor(c.text);
    EXPECT_EQ(RowText(1), c.shown) << c.text;
    EXPECT_EQ(ConsoleScreen().fg, c.colour) << c.text;
  }
}

TEST_F(ColourText, ColoursFollowTheCodes) {
  WriteColor("_ADo you wish to [_BI_A]nstall");
  EXPECT_EQ(RowText(1), "Do you wish to [I]nstall");
  EXPECT_EQ(FgAt(1, 1), 10);
  EXPECT_EQ(FgAt(16, 1), 10);  // [
  EXPECT_EQ(FgAt(17, 1), 11);  // I
  EXPECT_EQ(FgAt(18, 1), 10);  // ]
}

TEST_F(ColourText, CentresTitleAndMorePrompt) {
  WriteCentered(1, "_CKELMOOR Restaurant & Tavern Installation");
  EXPECT_EQ(RowText(1).find('K'), 19u);  // column 20
  EXPECT_EQ(FgAt(20, 1), 12);

  MoveCursor(1, 25);
  QueueTestKeys("x");
  MorePause();
  // The line break from row 25 scrolls once; the prompt is on row 25.
  EXPECT_EQ(RowText(25).substr(36), "<MORE>");
  EXPECT_EQ(FgAt(37, 25), 3);
  EXPECT_EQ(FgAt(38, 25), 11);
  EXPECT_EQ(FgAt(41, 25), 11);
  EXPECT_EQ(FgAt(42, 25), 3);
  EXPECT_EQ(ConsoleScreen().col, 43);
  EXPECT_EQ(ConsoleScreen().fg, 3);
  EXPECT_EQ(RowText(24).find("KELMOOR"), std::string::npos);
}

TEST_F(ColourText, IgnoresMovesOffTheScreen) {
  MoveCursor(5, 3);
  WriteCentered(0, "x");    // row 0: written where the cursor is
  WriteCentered(26, "y");   // row 26 likewise
  EXPECT_EQ(RowText(3), "    xy");
  std::string wide(79, 'w');
  MoveCursor(3, 4);
  WriteCentered(4, wide);   // column 0: not moved, so the text wraps at 80
  EXPECT_EQ(RowText(4), std::string(2, ' ') + std::string(78, 'w'));
  EXPECT_EQ(RowText(5), "w");
  WriteCentered(10, "");    // empty text: cursor to column 40
  EXPECT_EQ(ConsoleScreen().col, 40);
  EXPECT_EQ(ConsoleScreen().row, 10);
}

}  // namespace
