// The start screen, the menu's key loop and the ways a run ends at the menu,
// as a sysop meets them in a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace {

RunOptions InTemp(const TempDir& dir, int rows = 25) {
  RunOptions o;
  o.cwd = dir.path();
  o.drives = {{'C', dir.path()}};
  o.rows = rows;
  return o;
}

void ExpectStartScreen(Session& s) {
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.WaitQuiet();
  EXPECT_EQ(s.Row(1), std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation");
  for (int col = 20; col < 60; ++col) EXPECT_EQ(s.Cell(1, col).fg, 12) << col;
  // The credit line is centred on row 2 and starts in light green.
  std::string credit = s.Row(2);
  std::size_t first = credit.find_first_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(first, static_cast<std::size_t>((80 - (credit.size() - first)) / 2 - 1));
  EXPECT_EQ(s.Cell(2, static_cast<int>(first) + 1).fg, 10);
  for (int row : {3, 4, 5, 7, 8}) EXPECT_EQ(s.Row(row), "") << row;
  EXPECT_EQ(s.Row(6), kMenuText);
  const std::string menu = kMenuText;
  for (std::size_t i = 0; i < menu.size(); ++i) {
    bool key = (menu[i] == 'I' || menu[i] == 'U' || menu[i] == 'Q') && menu[i - 1] == '[';
    EXPECT_EQ(s.Cell(6, static_cast<int>(i) + 1).fg, key ? 11 : 10) << i;
  }
  EXPECT_EQ(s.Cursor(), std::make_pair(8, 1));
}

TEST(Menu, StartScreenAt80x25And80x24) {
  for (int rows : {25, 24}) {
    TempDir dir;
    Session s(InTemp(dir, rows));
    ExpectStartScreen(s);
    s.Type("q");
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_TRUE(s.TerminalSettingsRestored());
  }
}

// On a terminal narrower than the screen each row shows its first columns;
// none runs on into the next.
TEST(Menu, StartScreenOnANarrowTerminal) {
  TempDir dir;
  RunOptions o = InTemp(dir);
  o.cols = 40;
  Session s(o);
  const auto left = [](std::string row) {
    row.resize(std::min<std::size_t>(row.size(), 40));
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  ASSERT_TRUE(s.WaitForRowText(6, left(kMenuText))) << s.Screen();
  s.WaitQuiet();
  EXPECT_EQ(s.Row(1), left(std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation"));
  EXPECT_EQ(s.Row(2), left(std::string(21, ' ') + "Installer by the Kelmoor module team"));
  for (int row : {3, 4, 5, 7, 8}) EXPECT_EQ(s.Row(row), "") << row;
  EXPECT_EQ(s.Row(6), left(kMenuText));
  EXPECT_EQ(s.Cursor(), std::make_pair(8, 1));
  s.Type("q");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

TEST(Menu, OtherKeysChangeNothing) {
  TempDir dir;
  Session s(InTemp(dir));
  ExpectStartScreen(s);
  const std::string before = s.Screen();
  const char* const keys[] = {
      "x", "1", " ", "\r", "\x1b", "\x03", "\x1a", "\t", "\x7f",
      "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D",  // arrows: 72 H, 80 P, 77 M, 75 K
      "\x1bOP", "\x1b[15~",                     // F1 59 ';', F5 63 '?'
      "\x1b[99~", "\x1b[1;9Z",                  // unknown sequences are dropped whole
      "\xc3\xa9", "\xff\xfe",                   // a typed letter outside ASCII, invalid UTF-8
  };
  for (const char* key : keys) {
    s.Type(key);
    s.WaitQuiet(120);
    ASSERT_TRUE(s.Running()) << "key " << ::testing::PrintToString(std::string(key));
    EXPECT_EQ(s.Screen(), before) << ::testing::PrintToString(std::string(key));
    EXPECT_EQ(s.Cursor(), std::make_pair(8, 1));
  }
  s.Type("Q");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Screen(), before);
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

TEST(Menu, StopsAtTheMenu) {
  struct Case { const char* keys; int code; } cases[] = {
      {"q", 0}, {"Q", 0},
      {"\x1b[6~", 0},   // PgDn: 0 then 81, the code of Q
      {"\x1b[1;3S\x1b[6~", 0},  // Alt-F4 is 0 then 107 (k), ignored; then PgDn
  };
  for (const Case& c : cases) {
    TempDir dir;
    Session s(InTemp(dir));
    ExpectStartScreen(s);
    s.Type(c.keys);
    EXPECT_EQ(s.WaitExit(), c.code) << ::testing::PrintToString(std::string(c.keys));
    EXPECT_EQ(s.Row(8), "");
    EXPECT_EQ(s.Stdout(), "");
    EXPECT_TRUE(s.TerminalSettingsRestored());
  }
}

TEST(Menu, CtrlBackslashIsCtrlBreak) {
  TempDir dir;
  Session s(InTemp(dir));
  ExpectStartScreen(s);
  s.Type("\x1c");
  EXPECT_EQ(s.WaitExit(), 255);
  EXPECT_EQ(s.Row(8), "^C");
  EXPECT_EQ(s.Cell(8, 1).fg, 10);  // in the colour set last
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(s.Cursor().second, 1);
}

TEST(Menu, NeedsATerminal) {
  // Started without a controlling terminal, the program says so and stops
  // before it does anything else. setsid detaches it from any terminal.
  TempDir dir;
  std::string runner;
  for (const std::string& word : KmsetupRunner()) runner += "'" + word + "' ";
  std::string cmd = "cd '" + dir.path().string() + "' && setsid -w " + runner + "'" +
                    KmsetupBinary().string() + "' </dev/null >out 2>err";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadBytes(dir.path() / "out"), "");
  EXPECT_NE(ReadBytes(dir.path() / "err")->find("terminal"), std::string::npos);
}

}  // namespace
