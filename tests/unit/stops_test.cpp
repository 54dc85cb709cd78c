// The failing place a runtime-error message names: a number for the source
// file and its line, the same from build to build.
#include "program/stops.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The same places compiled from other folders, or under other names; defined
// at the end of this file, where the names they take for their source file
// disturb no other line.
FailureLocation RecordsInOneBuild();
FailureLocation RecordsInAnotherBuild();
FailureLocation RecordsInADosBuild();
FailureLocation RecordsByNameAlone();
FailureLocation RecordsAtLine37();
FailureLocation TheReadmesExample();
std::vector<FailureLocation> OneCheckInEachFile();

TEST(FailurePlace, SameFileAndLineGiveTheSameNumbersWhateverTheFolder) {
  const FailureLocation want = RecordsByNameAlone();
  for (const FailureLocation& got : {RecordsInOneBuild(), RecordsInAnotherBuild(), RecordsInADosBuild()}) {
    EXPECT_EQ(got.segment, want.segment);
    EXPECT_EQ(got.offset, want.offset);
  }
}

TEST(FailurePlace, TheSecondNumberIsTheLine) {
  EXPECT_EQ(RecordsByNameAlone().offset, 120);
  EXPECT_EQ(RecordsAtLine37().offset, 37);
  EXPECT_EQ(RecordsAtLine37().segment, RecordsByNameAlone().segment);
}

// A sysop's report of an older run must still lead to the same place: the
// numbers are fixed by the file's name and line alone, as the README's
// example of a missing LOGNOW.TXT shows them ("at 4699:0036").
TEST(FailurePlace, TheNumbersAreTheSameInEveryRelease) {
  EXPECT_EQ(TheReadmesExample().segment, 0x4699);
  EXPECT_EQ(TheReadmesExample().offset, 0x0036);
  EXPECT_EQ(RecordsByNameAlone().segment, 0x8244);
}

TEST(FailurePlace, EachSourceFileHasANumberOfItsOwn) {
  std::set<std::uint16_t> segments;
  for (const FailureLocation& l : OneCheckInEachFile()) segments.insert(l.segment);
  EXPECT_EQ(segments.size(), OneCheckInEachFile().size());
}

TEST(FailurePlace, MessageGivesTheErrorAndThePlaceInFixedWidths) {
  const struct {
    ErrorNumber error;
    FailureLocation where;
    const char* text;
  } cases[] = {
      {kFileNotFound, {0, 0}, "Runtime error 002 at 0000:0000.\r\n"},
      {kAccessDenied, {0x1A2B, 120}, "Runtime error 005 at 1A2B:0078.\r\n"},
      {kGeneralFailure, {0xFFFF, 0xABCD}, "Runtime error 162 at FFFF:ABCD.\r\n"},
  };
  for (const auto& c : cases) {
    char out[40];
    FormatRuntimeErrorMessage(c.error, c.where, out);
    EXPECT_EQ(std::string(out), c.text);
  }
}

}  // namespace

// Nothing below this line may need its own file name or line.
namespace {
#line 120 "/home/build/one/src/install/records.cpp"
FailureLocation RecordsInOneBuild() { return LocationOf(std::source_location::current()); }
#line 120 "/srv/elsewhere/records.cpp"
FailureLocation RecordsInAnotherBuild() { return LocationOf(std::source_location::current()); }
#line 120 "C:\\BUILD\\SRC\\records.cpp"
FailureLocation RecordsInADosBuild() { return LocationOf(std::source_location::current()); }
#line 120 "records.cpp"
FailureLocation RecordsByNameAlone() { return LocationOf(std::source_location::current()); }
#line 37 "records.cpp"
FailureLocation RecordsAtLine37() { return LocationOf(std::source_location::current()); }
#line 54 "/src/install/write_records.cpp"
FailureLocation TheReadmesExample() { return LocationOf(std::source_location::current()); }
std::vector<FailureLocation> OneCheckInEachFile() {
  std::vector<FailureLocation> all;
#line 10 "/src/install/records.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/install/do_install.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/uninstall/do_uninstall.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/uninstall/file_exists.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/uninstall/exit_cleanup.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/install/ask_lord_dir.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/app/main.cpp"
  all.push_back(LocationOf(std::source_location::current()));
#line 10 "/src/app/stops.h"
  all.push_back(LocationOf(std::source_location::current()));
  return all;
}
}  // namespace
