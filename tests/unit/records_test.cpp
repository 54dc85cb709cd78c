// The exact texts of the installation records.
#include <gtest/gtest.h>

#include <string>

#include "records/records.h"

// Pins the wording of the configuration lines, the entry line and the fixed texts, where one
// changed space counts: answers are neither trimmed nor dropped when blank.
TEST(Records, ConfigLinesKeepAnswersAsTyped) {
  auto lines = ConfigLines("C:\\LORD", "First", "Last", "Example BBS", "DOORSYS");
  const char* expected[] = {"C:\\LORD", "SYSOPFIRST First", "SYSOPLAST Last", "BBSNAME Example BBS",
                            "BBSTYPE DOORSYS", "STATUS ON", "STATFORE 7", "STATBACK 1"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[i], expected[i]) << i;

  auto blank = ConfigLines("", "", "  x  ", "", "");
  EXPECT_EQ(blank[0], "");
  EXPECT_EQ(blank[1], "SYSOPFIRST ");
  EXPECT_EQ(blank[2], "SYSOPLAST   x  ");
  EXPECT_EQ(blank[4], "BBSTYPE ");
}

TEST(Records, EntryLineIsAShortString) {
  EXPECT_EQ(IgmEntryLine("C:\\LORD"), "C:\\LORD\\KELMOOR\\KELMOOR.EXE *");
  EXPECT_EQ(IgmEntryLine("C:"), "C:\\KELMOOR\\KELMOOR.EXE *");
  EXPECT_EQ(IgmEntryLine(""), "\\KELMOOR\\KELMOOR.EXE *");
  // A short string holds at most 255 characters: 250 from the folder leave room for 5 more,
  // "\KELM", and the rest is cut without an error.
  std::string long_dir(250, 'd');
  EXPECT_EQ(IgmEntryLine(long_dir), long_dir + "\\KELM");
  EXPECT_STREQ(kIgmNameLine, "`@Kelmoor Restaurant & Tavern");
  EXPECT_STREQ(kAnnouncementLines[1], "`2A new addition to the realm: `@Kelmoor Tavern`2!");
}
