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
                             crash::Exploration* x = nullptr, std::size_t cap = 1 << 16) {
  std::vector<Seen> seen;
  const crash::Exploration e = crash::Explore(Before(), crash::ParseLog(log, "/r"), watched, cap,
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

TEST(CrashModel, AnUnflushedAppendIsLostKeptOrKeptInPart) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "entry\n");
  crash::Exploration x;
  const auto seen = ExploreLog(log, {"LIST"}, &x);
  EXPECT_EQ(BytesAt(seen, 2, "LIST"),
            (std::set<std::string>{"old\n", "old\ne", "old\nent", "old\nentry", "old\nentry\n"}));
  EXPECT_EQ(BytesAt(seen, 0, "LIST"), std::set<std::string>{"old\n"});
  EXPECT_EQ(x.crash_points, 3u);
  EXPECT_EQ(x.states, 1u + 1u + 5u);
}

TEST(CrashModel, WhatWasFlushedIsNeverLost) {
  const std::string log = Open(1, "LIST", false) + Write(1, 4, "entry\n") + Fsync(1) + Write(1, 10, "x");
  const auto seen = ExploreLog(log, {"LIST"});
  EXPECT_EQ(BytesAt(seen, 3, "LIST"), std::set<std::string>{"old\nentry\n"});
  EXPECT_EQ(BytesAt(seen, 4, "LIST"), (std::set<std::string>{"old\nentry\n", "old\nentry\nx"}));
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

TEST(CrashModel, TheCapLeavesOutThePartsFirst) {
  std::string log = Open(1, "LIST", false);
  for (int i = 0; i < 6; ++i) log += Write(1, 4 + 4 * i, "abcd");  // 5^6 states with parts, 2^6 without
  crash::Exploration x;
  const auto seen = ExploreLog(log, {"LIST"}, &x, 1000);
  EXPECT_EQ(x.capped_points, 2u);  // 5^5 and 5^6 are over the cap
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
