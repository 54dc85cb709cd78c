// The persistence model on small recorded runs whose crash states are known
// by hand: what an unflushed write, a flush, a rename and the order of
// directory operations allow a power cut to leave.
#include "crash/crash_model.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using crash::CrashState;
using crash::Op;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Log lines as the recorder writes them, under the root /r.
std::string Open(int inode, const std::string& name, bool created, const std::string& kind = "file") {
  return "open\t" + std::to_string(inode) + "\t" + kind + "\t" + (created ? "1" : "0") + "\tw\t/r/" + name + "\n";
}
std::string Write(int inode, int at, const std::string& bytes) {
  return "write\t" + std::to_string(inode) + "\t" + std::to_string(at) + "\t" + Hex(bytes) + "\n";
}
std::string Fsync(int inode) { return "fsync\t" + std::to_string(inode) + "\n"; }
std::string FsyncDir(const std::string& name) { return "fsyncdir\t/r" + (name.empty() ? "" : "/" + name) + "\n"; }
std::string Rename(const std::string& from, const std::string& to) { return "rename\t/r/" + from + "\t/r/" + to + "\n"; }
std::string Unlink(const std::string& name) { return "unlink\t/r/" + name + "\n"; }

// A host folder with an old list and a module folder with its game.
crash::Snapshot Before() {
  crash::Snapshot s;
  s.dirs = {"M"};
  s.files = {{"LIST", 1}, {"M/GAME", 2}};
  s.data = {{1, "old\n"}, {2, "game"}};
  return s;
}

struct Seen {
  std::size_t point;
  CrashState state;
};

std::vector<Seen> ExploreLog(const std::string& log, const std::vector<std::string>& watched,
                             crash::Exploration* x = nullptr, std::size_t cap = 1 << 16,
                             crash::Model model = crash::Model::Weak) {
  std::vector<Seen> seen;
  const crash::Exploration e = crash::Explore(Before(), crash::ParseLog(log, "/r"), watched, model, cap,
                                              [&](std::size_t p, const CrashState& s) { seen.push_back({p, s}); });
  if (x != nullptr) *x = e;
  return seen;
}

// The bytes a watched file has in the states at `point` (absent as "-").
std::set<std::string> BytesAt(const std::vector<Seen>& seen, std::size_t point, const std::string& name) {
  std::set<std::string> bytes;
  for (const Seen& s : seen)
    if (s.point == point) bytes.insert(s.state.File(name).value_or("-"));
  return bytes;
}

// Under both models an unflushed write is lost, kept or kept in part; under
// the weak one, a write that made the file longer can also leave only the
// new length, read as zeros.
TEST(CrashModel, AnUnflushedAppendIsLostKeptKeptInPartOrOnlyItsLength) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "entry\n");
  const std::set<std::string> both = {"old\n", "old\ne", "old\nent", "old\nentry", "old\nentry\n"};
  std::set<std::string> weak = both;
  weak.insert(std::string("old\n\0\0\0\0\0\0", 10));
  for (auto [model, want] : {std::pair{crash::Model::Weak, weak}, std::pair{crash::Model::Ext4, both}}) {
    SCOPED_TRACE(crash::NameOf(model));
    crash::Exploration x;
    const auto seen = ExploreLog(log, {"LIST"}, &x, 1 << 16, model);
    EXPECT_EQ(BytesAt(seen, 2, "LIST"), want);
    EXPECT_EQ(BytesAt(seen, 0, "LIST"), std::set<std::string>{"old\n"});
    EXPECT_EQ(x.crash_points, 3u);
    EXPECT_EQ(x.states, 1u + 1u + want.size());
  }
}

// Bytes written over old ones leave the length as it was: no zeros.
TEST(CrashModel, AWriteInsideTheFileLeavesNoZeros) {
  const auto seen = ExploreLog(Open(1, "LIST", false) + Write(1, 0, "OLD"), {"LIST"});
  EXPECT_EQ(BytesAt(seen, 2, "LIST"), (std::set<std::string>{"old\n", "Old\n", "OLd\n", "OLD\n"}));
}

TEST(CrashModel, WhatWasFlushedIsNeverLost) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "entry\n") + Fsync(1) + Write(1, 10, "x");
  const auto seen = ExploreLog(log, {"LIST"});
  EXPECT_EQ(BytesAt(seen, 3, "LIST"), std::set<std::string>{"old\nentry\n"});
  EXPECT_EQ(BytesAt(seen, 4, "LIST"),
            (std::set<std::string>{"old\nentry\n", "old\nentry\nx", std::string("old\nentry\n\0", 11)}));
}

TEST(CrashModel, AWriteLostBeforeAKeptOneLeavesZeros) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "ab") + Write(1, 6, "cd");
  const auto seen = ExploreLog(log, {"LIST"});
  EXPECT_EQ(BytesAt(seen, 3, "LIST").count(std::string("old\n\0\0cd", 8)), 1u);
  EXPECT_EQ(BytesAt(seen, 3, "LIST").count("old\nab"), 1u);
}

TEST(CrashModel, ARenameIsWholeOrNotAtAll) {
  // The new list written beside the old one, flushed, renamed over it.
  const std::string log = Open(7, "M/TEMP", true) + Write(7, 0, "new list\n") + Fsync(7) +
                          Rename("M/TEMP", "LIST") + FsyncDir("");
  const auto seen = ExploreLog(log, {"LIST"});
  for (std::size_t point = 0; point <= 3; ++point)
    EXPECT_EQ(BytesAt(seen, point, "LIST"), std::set<std::string>{"old\n"}) << "point " << point;
  // Renamed, the folder not yet flushed: the whole old or the whole new list.
  EXPECT_EQ(BytesAt(seen, 4, "LIST"), (std::set<std::string>{"old\n", "new list\n"}));
  EXPECT_EQ(BytesAt(seen, 5, "LIST"), std::set<std::string>{"new list\n"});
}

TEST(CrashModel, ARenameOfUnflushedBytesCanLeaveThemOut) {
  const std::string log = Open(7, "M/TEMP", true) + Write(7, 0, "new list\n") + Rename("M/TEMP", "LIST");
  const auto seen = ExploreLog(log, {"LIST"});
  EXPECT_EQ(BytesAt(seen, 3, "LIST").count(""), 1u);
  EXPECT_EQ(BytesAt(seen, 3, "LIST").count("old\n"), 1u);
}

TEST(CrashModel, DirectoryOperationsPersistInTheirOrder) {
  // The list renamed into place, then a module file deleted: never the
  // deletion without the rename.
  const std::string log = Open(7, "M/TEMP", true) + Fsync(7) + Rename("M/TEMP", "LIST") + Unlink("M/GAME");
  const auto seen = ExploreLog(log, {"LIST"});
  std::set<std::pair<bool, bool>> combos;  // (list renamed, game gone)
  for (const Seen& s : seen)
    if (s.point == 4) combos.insert({s.state.File("LIST") == "", !s.state.Has("M/GAME")});
  EXPECT_EQ(combos, (std::set<std::pair<bool, bool>>{{false, false}, {true, false}, {true, true}}));
}

TEST(CrashModel, AFileFlushKeepsItsBytesButNotItsName) {
  const std::string log = Open(9, "M/CFG", true) + Write(9, 0, "cfg") + Fsync(9);
  const auto seen = ExploreLog(log, {"M/CFG"});
  EXPECT_EQ(BytesAt(seen, 3, "M/CFG"), (std::set<std::string>{"-", "cfg"}));
  const auto synced = ExploreLog(log + FsyncDir("M"), {"M/CFG"});
  EXPECT_EQ(BytesAt(synced, 4, "M/CFG"), std::set<std::string>{"cfg"});
}

// The fault the explorer looks for, in small: a configuration file written
// without a flush before the entry that names it, against the order that
// prevents it.
bool EntryWithoutConfig(const std::string& log) {
  bool found = false;
  for (const Seen& s : ExploreLog(log, {"LIST", "M/CFG"}))
    if (s.state.File("LIST") == "old\nentry\n" && s.state.File("M/CFG") != "cfg") found = true;
  return found;
}

TEST(CrashModel, AnEntryCanOutliveAnUnflushedConfiguration) {
  const std::string entry = Open(1, "LIST", false) + Write(1, 4, "entry\n") + Fsync(1);
  EXPECT_TRUE(EntryWithoutConfig(Open(9, "M/CFG", true) + Write(9, 0, "cfg") + entry));
  EXPECT_TRUE(EntryWithoutConfig(Open(9, "M/CFG", true) + Write(9, 0, "cfg") + Fsync(9) + entry));
  EXPECT_FALSE(EntryWithoutConfig(Open(9, "M/CFG.NEW", true) + Write(9, 0, "cfg") + Fsync(9) +
                                  Rename("M/CFG.NEW", "M/CFG") + FsyncDir("M") + entry));
}

TEST(CrashModel, ACreatedFileIsNewEvenOnAReusedInodeNumber) {
  // Inode 2 (the game) goes away and its number comes back for a new file.
  const std::string log = Unlink("M/GAME") + FsyncDir("M") + Open(2, "M/NEW", true) + Write(2, 0, "n") + Fsync(2) +
                          FsyncDir("M");
  const auto seen = ExploreLog(log, {"M/NEW"});
  EXPECT_EQ(BytesAt(seen, 6, "M/NEW"), std::set<std::string>{"n"});
}

// The owners and modes a watched file has in the states at `point`.
std::set<std::string> MetaAt(const std::vector<Seen>& seen, std::size_t point, const std::string& name) {
  std::set<std::string> metas;
  for (const Seen& s : seen)
    if (s.point == point) metas.insert(s.state.MetaOf(name) ? crash::Show(*s.state.MetaOf(name)) : "-");
  return metas;
}

std::string Chmod(int inode, const std::string& octal) { return "chmod\t" + std::to_string(inode) + "\t" + octal + "\n"; }
std::string Chown(int inode, int uid, int gid) {
  return "chown\t" + std::to_string(inode) + "\t" + std::to_string(uid) + "\t" + std::to_string(gid) + "\n";
}

// A new list that takes the old one's owner and mode after its flush, then
// is renamed over it: the weak model can keep the rename without either
// change, the journal of the ext4-like one keeps them with the rename; a
// flush after them keeps them under both.
TEST(CrashModel, OwnerAndModeChangesPersistOnlyAsTheModelAllows) {
  const std::string made = Open(7, "M/TEMP", true) + Write(7, 0, "new\n") + Fsync(7);
  const std::string changes = Chmod(7, "640") + Chown(7, 1000, 100);
  const std::string rename = Rename("M/TEMP", "LIST") + FsyncDir("");
  const std::set<std::string> all = {"-1:-1 0000", "-1:-1 0640", "1000:100 0000", "1000:100 0640"};
  const std::set<std::string> whole = {"1000:100 0640"};
  struct Case {
    const char* name;
    std::string log;
    crash::Model model;
    std::set<std::string> at_end;
  } cases[] = {
      {"changed after the flush, weak", made + changes + rename, crash::Model::Weak, all},
      {"changed after the flush, ext4", made + changes + rename, crash::Model::Ext4, whole},
      {"changed, then flushed, weak", made + changes + Fsync(7) + rename, crash::Model::Weak, whole},
      {"changed, then fdatasync, weak", made + changes + "fdatasync\t7\n" + rename, crash::Model::Weak, all},
      {"changed, then sync, weak", made + changes + "sync\n" + rename, crash::Model::Weak, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = ExploreLog(c.log, {"LIST"}, nullptr, 1 << 16, c.model);
    const std::size_t end = crash::ParseLog(c.log, "/r").size();
    EXPECT_EQ(MetaAt(seen, end, "LIST"), c.at_end);
    EXPECT_EQ(BytesAt(seen, end, "LIST"), std::set<std::string>{"new\n"});
  }
}

// Under the ext4-like model a rename over an existing file brings the data
// written to the renamed file before it (the journal writes it out first);
// a rename to a fresh name does not, nor does the weak model.
TEST(CrashModel, ARenameOverAFileCarriesItsDataUnderTheExt4LikeModel) {
  const std::string written = Open(7, "M/TEMP", true) + Write(7, 0, "new list\n");
  struct Case {
    const char* name;
    std::string to;
    crash::Model model;
    bool can_be_empty;
  } cases[] = {
      {"over the list, ext4", "LIST", crash::Model::Ext4, false},
      {"over the list, weak", "LIST", crash::Model::Weak, true},
      {"to a fresh name, ext4", "M/FRESH", crash::Model::Ext4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seen = ExploreLog(written + Rename("M/TEMP", c.to) + FsyncDir(""), {c.to}, nullptr, 1 << 16, c.model);
    EXPECT_EQ(BytesAt(seen, 4, c.to).count(""), c.can_be_empty ? 1u : 0u);
    EXPECT_EQ(BytesAt(seen, 4, c.to).count("new list\n"), 1u);
  }
}

// sync keeps every byte, name, owner and mode up to it.
TEST(CrashModel, SyncKeepsEverything) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "entry\n") + Chmod(1, "600") +
                          Open(9, "M/CFG", true) + Write(9, 0, "cfg") + "sync\n";
  for (crash::Model model : {crash::Model::Weak, crash::Model::Ext4}) {
    SCOPED_TRACE(crash::NameOf(model));
    const auto seen = ExploreLog(log, {"LIST", "M/CFG"}, nullptr, 1 << 16, model);
    EXPECT_EQ(BytesAt(seen, 6, "LIST"), std::set<std::string>{"old\nentry\n"});
    EXPECT_EQ(MetaAt(seen, 6, "LIST"), std::set<std::string>{"-1:-1 0600"});
    EXPECT_EQ(BytesAt(seen, 6, "M/CFG"), std::set<std::string>{"cfg"});
  }
}

TEST(CrashModel, TheCapLeavesOutThePartsFirst) {
  std::string log = Open(1, "LIST", false);
  for (int i = 0; i < 6; ++i) log += Write(1, 4 + 4 * i, "abcd");  // 6^6 states with parts, 2^6 without
  crash::Exploration x;
  const auto seen = ExploreLog(log, {"LIST"}, &x, 1000);
  // Six choices each (lost, kept, three parts, the length alone): 6^4, 6^5
  // and 6^6 are over the cap.
  EXPECT_EQ(x.capped_points, 3u);
  EXPECT_EQ(BytesAt(seen, 7, "LIST").size(), 64u);
}

TEST(CrashModel, TheWholeReplayIsTheLastState) {
  const std::string log = Open(7, "M/TEMP", true) + Write(7, 0, "new\n") + Rename("M/TEMP", "LIST") +
                          "mkdir\t/r/D\n" + "link\t2\t/r/D/G\n" + Unlink("M/GAME") + "truncate\t2\t2\n";
  const crash::Disk d = crash::ReplayAll(Before(), crash::ParseLog(log, "/r"));
  EXPECT_EQ(d.files, (std::map<std::string, std::string>{{"LIST", "new\n"}, {"D/G", "ga"}}));
  EXPECT_EQ(d.dirs, (std::set<std::string>{"M", "D"}));
}

}  // namespace
