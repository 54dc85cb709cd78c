// The log of changes: what each file's notes add up to, and the lines a
// dry run shows of a file it would change.
#include "platform/dos/host_changes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/line_diff.h"

namespace {

// Flattens the changes into one string, so that a single comparison checks order, sign and text:
// taking out b and putting in B reads "-b|+B|".
std::string Shown(const std::vector<LineChange>& changes) {
  std::string out;
  for (const LineChange& c : changes) out += (c.added ? "+" : "-") + std::string(c.line) + "|";
  return out;
}

// Each expected list is as short as it can be, in text order, with a removed line ahead of the one
// that takes its place. Lines are compared without their ends, so "a\r\nb" against
// "a\r\nb\r\nc\r\n" is one added line: b counts as unchanged though it gained a line end.
TEST(LineDiff, TheFewestLinesRemovedAndAdded) {
  struct Case {
    const char* name;
    std::string before, after, want;
  } cases[] = {
      {"the same text", "a\r\nb\r\n", "a\r\nb\r\n", ""},
      {"both empty", "", "", ""},
      {"made", "", "a\r\nb\r\n", "+a|+b|"},
      {"emptied", "a\r\nb\r\n", "", "-a|-b|"},
      {"appended", "a\r\nb\r\n", "a\r\nb\r\nc\r\nd\r\n", "+c|+d|"},
      {"appended after a last line without its end", "a\r\nb", "a\r\nb\r\nc\r\n", "+c|"},
      {"an entry out of the middle", "a\r\nE\r\nN\r\nb\r\n", "a\r\nb\r\n", "-E|-N|"},
      {"two entries, one at the end", "E\r\nN\r\na\r\nE\r\nN\r\n", "a\r\n", "-E|-N|-E|-N|"},
      {"a line changed: the old one first", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", "-b|+B|"},
      {"a repeated line kept once", "x\r\nx\r\nx\r\n", "x\r\n", "-x|-x|"},
      {"cut over an end mark and appended", "a\r\n\x1aold\r\n", "a\r\nE\r\n", "-\x1aold|+E|"},
      {"a lone CR ends a line, a lone LF does not", "one\rtwo\nthree\r\n", "one\rtwo\nthree\r\nE\r\n", "+E|"},
      {"line ends do not count, only lines", "a\rb\r\n", "a\r\nb\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(LineDiff(c.before, c.after)), c.want);
  }
}

// A CR ends a line and takes a following LF with it; an LF without a CR stays inside its line. In
// "a\r\r\nb" the first CR ends a and the CR LF ends an empty line, which gives a, "" and b. A line
// end at the close of the text opens no further empty line.
TEST(LineDiff, LinesByTheDosRules) {
  const std::pair<std::string, std::vector<std::string_view>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"a\rb\nc\r\n", {"a", "b\nc"}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(DosLines(text), lines) << ::testing::PrintToString(text);
}

// Past the most changes it searches for, the differing middle is given
// whole: still every line that goes and every line that comes.
TEST(LineDiff, ManyChangesStillNameEveryLine) {
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    before += "old" + std::to_string(i) + "\r\n";
    after += "new" + std::to_string(i) + "\r\n";
  }
  // The changes are views into the texts, which stay while they are read.
  const std::string old_text = "head\r\n" + before + "tail\r\n", new_text = "head\r\n" + after + "tail\r\n";
  const std::vector<LineChange> changes = LineDiff(old_text, new_text);
  // The shared head and tail lines are not counted, so 3000 removals and 3000 additions make 6000.
  // A wrong size stops the test here, as front and back need a vector that is not empty.
  ASSERT_EQ(changes.size(), 6000u);
  EXPECT_EQ(changes.front().line, "old0");
  EXPECT_FALSE(changes.front().added);
  EXPECT_EQ(changes.back().line, "new2999");
  EXPECT_TRUE(changes.back().added);
}

// What a file's notes add up to in the log.
TEST(HostChanges, EachFileByWhatItWasBeforeAndIsNow) {
  // The notes are kept as functions because they write to a log that outlives a case; the loop can
  // clear that log before it runs each set.
  struct Case {
    const char* name;
    std::function<void()> notes;
    std::vector<HostChangeKind> want;
  } cases[] = {
      {"made", [] { NoteFileBefore("C:\\A", "/a", false); NoteFileWritten("/a", false); }, {HostChangeKind::Made}},
      {"appended to", [] { NoteFileBefore("C:\\A", "/a", true); NoteFileWritten("/a", true); },
       {HostChangeKind::Appended}},
      {"appended to twice", [] {
         NoteFileBefore("C:\\A", "/a", true);
         NoteFileWritten("/a", true);
         NoteFileBefore("C:\\A", "/a", true);
         NoteFileWritten("/a", true);
       }, {HostChangeKind::Appended}},
      {"appended to, then written whole", [] {
         // The whole write overrides the append before it: the file ends as one Replaced entry,
         // not as two.
         NoteFileBefore("C:\\A", "/a", true);
         NoteFileWritten("/a", true);
         NoteFileWritten("/a", false);
       }, {HostChangeKind::Replaced}},
      {"appended to a file made by the run", [] {
         // That the file did not exist beforehand outweighs the way it was written, so an append
         // still counts as Made.
         NoteFileBefore("C:\\A", "/a", false);
         NoteFileWritten("/a", true);
       }, {HostChangeKind::Made}},
      {"deleted", [] { NoteFileBefore("C:\\A", "/a", true); NoteFileGone("/a"); }, {HostChangeKind::Deleted}},
      {"made and moved away: no change", [] {
         NoteFileBefore("C:\\T", "/t", false);
         NoteFileWritten("/t", false);
         NoteFileGone("/t");
       }, {}},
      {"a leftover made anew and moved away", [] {
         // The first note says the file existed, so it ends as Deleted although it was made again
         // in between; in the case above it had not existed, and the two steps cancel out.
         NoteFileBefore("C:\\T", "/t", true);
         NoteFileGone("/t");
         NoteFileWritten("/t", false);
         NoteFileGone("/t");
       }, {HostChangeKind::Deleted}},
      {"looked at only: no change", [] { NoteFileBefore("C:\\A", "/a", true); }, {}},
      {"a folder removed after its files, in that order", [] {
         NoteFileBefore("C:\\D\\F", "/d/f", true);
         NoteFileGone("/d/f");
         NoteFolderRemoved("C:\\D", "/d");
       }, {HostChangeKind::Deleted, HostChangeKind::FolderRemoved}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHostChanges();
    c.notes();
    std::vector<HostChangeKind> got;
    for (const HostChange& change : HostChanges()) got.push_back(change.kind);
    EXPECT_EQ(got, c.want);
  }
  ForgetHostChanges();
}

// A dry run's reads see what it holds; a real run holds nothing.
TEST(HostChanges, ADryRunHoldsWhatItWouldWrite) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry" : "real");
    ForgetHostChanges();
    SetDryRun(dry);
    NoteFileBefore("C:\\D\\LIST", "/d/LIST", true, "a\r\nE\r\n");
    NoteFileWritten("/d/LIST", false, "a\r\n");
    NoteFileBefore("C:\\D\\NEW", "/d/NEW", false);
    NoteFileWritten("/d/NEW", false, "n\r\n");
    NoteFileBefore("C:\\D\\OLD", "/d/OLD", true, "o\r\n");
    NoteFileGone("/d/OLD");
    EXPECT_EQ(HeldAsGone("/d/OLD"), dry);
    EXPECT_FALSE(HeldAsGone("/d/LIST"));
    EXPECT_FALSE(HeldAsGone("/d/OTHER"));
    // A mismatch stops the test, so the dereference below cannot meet a null pointer.
    ASSERT_EQ(HeldText("/d/LIST") != nullptr, dry);
    if (dry) {
      EXPECT_EQ(*HeldText("/d/LIST"), "a\r\n");
    }
    // A deleted file has no held text in either mode; in a dry run HeldAsGone is what tells it
    // from a file that was never noted.
    EXPECT_EQ(HeldText("/d/OLD"), nullptr);
    EXPECT_EQ(HoldsHeldFile("/d"), dry) << "NEW is made there";
    // NEW lies two levels below the root, so only the folder directly around a held file counts.
    EXPECT_FALSE(HoldsHeldFile("/"));
    const std::vector<HostChange> changes = HostChanges();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].dos, "C:\\D\\LIST");
    EXPECT_EQ(changes[0].host, "/d/LIST");
    // In a real run the entry is still logged, but the texts passed with the notes are not kept in
    // it.
    EXPECT_EQ(changes[0].before, dry ? "a\r\nE\r\n" : "");
    EXPECT_EQ(changes[0].after, dry ? "a\r\n" : "");
  }
  ForgetHostChanges();
}

}  // namespace
