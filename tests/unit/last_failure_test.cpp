// The line on standard error after a runtime error: what failed and why.
#include "platform/host/last_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(FailureReason, TheHostsReasonBeforeTheRulesBeforeTheNumbers) {
  BeginOperation("C:\\LORD\\LOGNOW.TXT");
  EXPECT_EQ(NoteHostFailure(ErrorNumber{2}, ENOENT), 2);
  EXPECT_EQ(DescribeFailure(ErrorNumber{2}), "C:\\LORD\\LOGNOW.TXT: No such file or directory");

  BeginOperation("C:\\LORD\\3RDPARTY.DAT");
  EXPECT_EQ(NoteReason(ErrorNumber{5}, "Access denied (read-only)"), 5);
  EXPECT_EQ(DescribeFailure(ErrorNumber{5}), "C:\\LORD\\3RDPARTY.DAT: Access denied (read-only)");

  // A host failure noted after a rule's refusal replaces it, and the other
  // way round.
  EXPECT_EQ(NoteHostFailure(ErrorNumber{5}, EACCES), 5);
  EXPECT_EQ(DescribeFailure(ErrorNumber{5}), "C:\\LORD\\3RDPARTY.DAT: Permission denied");
  EXPECT_EQ(NoteReason(ErrorNumber{5}, "Access denied (a directory)"), 5);
  EXPECT_EQ(DescribeFailure(ErrorNumber{5}), "C:\\LORD\\3RDPARTY.DAT: Access denied (a directory)");
}

// A stop whose operation noted nothing, or noted another failure, is named
// by the DOS text of its number alone: a reason for another number would
// mislead.
TEST(FailureReason, ANumberAloneGetsItsDosText) {
  const struct {
    int error;
    const char* text;
  } cases[] = {
      {2, "File not found"},
      {3, "Path not found"},
      {4, "Too many open files"},
      {5, "Access denied"},
      {15, "Invalid drive"},
      {16, "Cannot remove the current directory"},
      {17, "Not the same drive"},
      {101, "Disk full"},
      {103, "File not open"},
      {104, "File not open for input"},
      {105, "File not open for output"},
      {150, "Disk write-protected"},
      {160, "Write fault"},
      {161, "Read fault"},
      {162, "General failure"},
      {100, "General failure"},
      {102, "General failure"},
      {149, "General failure"},
  };
  for (const auto& c : cases) {
    BeginOperation("C:\\LORD\\LOGNOW.TXT");
    EXPECT_EQ(DescribeFailure(ErrorNumber{c.error}), c.text) << c.error;
    EXPECT_EQ(NoteHostFailure(ErrorNumber{c.error == 2 ? 3 : 2}, ENOENT), c.error == 2 ? 3 : 2);
    EXPECT_EQ(DescribeFailure(ErrorNumber{c.error}), c.text) << c.error << " after another failure";
  }
}

}  // namespace
