// The strace recorder on a small program whose calls are known: every kind
// of call it follows is recorded in order, below the root and outside it,
// calls on the terminal, a device or a file only read are left out, and
// the record rebuilds exactly the trees the program left, bytes, owners
// and modes.
#include "crash/strace_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace fs = std::filesystem;

namespace {

// What the probe's calls in one folder come to: `p` before every name,
// `dir` for the folder itself, `below` where the folder is the root.
std::vector<std::string> CallsIn(const std::string& p, const std::string& dir, bool below, const std::string& ids) {
  std::vector<std::string> v;
  if (below) v.push_back("open (root)");
  const std::vector<std::string> rest = {
      "create " + p + "a", "write " + p + "a at 0, 6 bytes", "write " + p + "a at 0, 2 bytes",
      "write " + p + "a at 6, 6 bytes", "write " + p + "a at 3, 1 bytes", "fdatasync " + p + "a",
      "chmod " + p + "a to 0600", "chown " + p + "a to " + ids, "fsync " + p + "a", "close " + p + "a",
      "open " + p + "a", "write " + p + "a at 12, 2 bytes", "open " + p + "a", "write " + p + "a at 5, 1 bytes",
      "close " + p + "a", "close " + p + "a", "truncate " + p + "a to 13", "mkdir " + p + "d",
      "link " + p + "a as " + p + "d/b", "rename " + p + "a to " + p + "c", "create " + p + "d/x",
      "write " + p + "d/x at 0, 1 bytes", "close " + p + "d/x", "exchange " + p + "c and " + p + "d/x",
      "rename " + p + "c to " + p + "n", "fsync of the folder " + dir,
      // Named through /proc, then through the descriptor (or /proc again).
      "open an unnamed file in " + dir, "write an unnamed file in " + dir + " at 0, 1 bytes",
      "chmod an unnamed file in " + dir + " to 0644", "fsync an unnamed file in " + dir,
      "link an unnamed file in " + dir + " as " + p + "t", "close " + p + "t",
      "open an unnamed file in " + dir, "write an unnamed file in " + dir + " at 0, 1 bytes",
      "link an unnamed file in " + dir + " as " + p + "u", "close " + p + "u", "chmod " + p + "u to 0640",
      "chown " + p + "u to -1:" + ids.substr(ids.find(':') + 1), "create " + p + "e", "write " + p + "e at 0, 1 bytes",
      "close " + p + "e", "unlink " + p + "e", "mkdir " + p + "gone", "rmdir " + p + "gone", "open " + p + "n",
      "truncate " + p + "n to 0", "write " + p + "n at 0, 1 bytes", "close " + p + "n", "sync of everything"};
  v.insert(v.end(), rest.begin(), rest.end());
  if (below) v.push_back("close (root)");
  return v;
}

// The part of a tree whose names begin with `prefix`, the prefix taken off.
crash::Disk Under(const crash::Disk& d, const std::string& prefix) {
  crash::Disk part;
  for (const auto& [name, bytes] : d.files)
    if (name.starts_with(prefix)) part.files[name.substr(prefix.size())] = bytes;
  for (const auto& [name, meta] : d.meta)
    if (name.starts_with(prefix)) part.meta[name.substr(prefix.size())] = meta;
  for (const std::string& name : d.dirs)
    if (name.starts_with(prefix)) part.dirs.insert(name.substr(prefix.size()));
  return part;
}

TEST(StraceRecord, RecordsEveryKindOfCallInOrderBelowTheRootAndOutsideIt) {
  ASSERT_TRUE(fs::exists(crash::kStrace)) << "needs strace (tools/deps.sh strace)";
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "recorded";
  const fs::path other = fs::canonical(tmp.path()) / "other";
  fs::create_directories(root);
  fs::create_directories(other);
  WriteBytes(root / "target", "kept");
  fs::create_symlink("target", root / "link");
  const crash::Snapshot before = crash::TakeSnapshot(root);
  const fs::path log = tmp.path() / "strace.log";

  const mode_t mask = umask(0);
  umask(mask);
  const crash::Process start{root.parent_path(), static_cast<std::int64_t>(geteuid()),
                             static_cast<std::int64_t>(getegid()), static_cast<std::uint32_t>(mask)};
  RunOptions o;
  o.program = crash::kStrace;
  std::vector<std::string> words = crash::StraceWords(log);
  o.args.assign(words.begin() + 1, words.end());
  o.args.insert(o.args.end(), {"--", KM_STRACE_PROBE, root.string(), other.string()});
  o.cwd = start.cwd;
  {
    Session s(o);
    ASSERT_EQ(s.WaitExit(10000), 0) << s.Stderr();
  }

  const std::string text = ReadBytes(log).value_or("");
  const std::vector<crash::Op> ops = crash::ParseStrace(text, root, before, start).ops;
  const std::string ids = std::to_string(geteuid()) + ":" + std::to_string(getegid());
  std::vector<std::string> expected = CallsIn(other.string() + "/", other.string(), false, ids);
  const std::vector<std::string> below = CallsIn("", "(root)", true, ids);
  expected.insert(expected.end(), below.begin(), below.end());
  expected.insert(expected.end(), {"create rel", "write rel at 0, 1 bytes", "close rel", "open target",
                                   "write target at 4, 1 bytes", "close target", "rename rel to rel2",
                                   "sync of everything"});
  EXPECT_EQ(crash::DescribeAll(ops), expected);

  // The replay rebuilds both folders, bytes, owners and modes.
  const crash::Disk replayed = crash::ReplayAll(before, ops);
  const crash::Disk inside = crash::ReadDisk(root);
  EXPECT_EQ(Under(replayed, "").files.size(), replayed.files.size());
  for (const auto& [name, bytes] : inside.files) {
    ASSERT_TRUE(replayed.files.count(name)) << name;
    EXPECT_EQ(replayed.files.at(name), bytes) << name;
    EXPECT_EQ(replayed.meta.at(name), inside.meta.at(name)) << name << ": " << crash::Show(inside.meta.at(name));
  }
  const crash::Disk outside = crash::ReadDisk(other);
  EXPECT_EQ(Under(replayed, other.string() + "/"), outside);
  EXPECT_EQ(inside.files.at("d/b"), "HElLo_world\n!");
  EXPECT_EQ(inside.files.at("n"), "N");
  EXPECT_EQ(inside.files.at("target"), "kept+");
  EXPECT_EQ(inside.meta.at("u").mode, 0640u);
}

// Bytes as strace -xx shows them: "\x61\x62".
std::string X(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
  return out;
}

const crash::Process kAtR{"/r", 0, 0, 022};

// A write strace cut short cannot be rebuilt: the parser says so.
TEST(StraceRecord, AWriteCutShortIsRefused) {
  const std::string log = "7 openat(-100<" + X("/r") + ">, \"" + X("a") + "\", 0x241, 0644) = 3<" + X("/r/a") +
                          ">\n7 write(3<" + X("/r/a") + ">, \"" + X("ab") + "\"..., 4) = 4\n";
  EXPECT_THROW(crash::ParseStrace(log, "/r", {}, kAtR), std::runtime_error);
}

// A call in two lines, as strace shows one that another process
// interrupted; and what went to the terminal tells when the ops were made.
TEST(StraceRecord, AnInterruptedCallIsJoinedWithItsEndAndTheTerminalTellsTheTime) {
  const std::string file = "3<" + X("/r/a") + ">";
  const std::string log = "7 openat(-100<" + X("/r") + ">, \"" + X("a") + "\", 0x241, 0644 <unfinished ...>\n" +
                          "8 write(1<" + X("pipe:[1]") + ">, \"" + X("z") + "\", 1) = 1\n" +
                          "7 <... openat resumed>) = " + file + "\n" +
                          "7 write(" + file + ", \"" + X("ab") + "\", 2) = 2\n" +
                          "7 write(5<" + X("/dev/pts/3") + "<char 136:3>>, \"" + X("<MORE>") + "\", 6) = 6\n" +
                          "7 close(" + file + ") = 0\n";
  const crash::Record r = crash::ParseStrace(log, "/r", {}, kAtR);
  EXPECT_EQ(crash::DescribeAll(r.ops), (std::vector<std::string>{"create a", "write a at 0, 2 bytes", "close a"}));
  ASSERT_EQ(r.ops.size(), 3u);
  EXPECT_EQ(r.ops[0].mode, 0644u);
  EXPECT_EQ(r.ops[1].bytes, "ab");
  EXPECT_EQ(r.terminal, "<MORE>");
  EXPECT_EQ(r.OpsBefore("MORE"), 2u);
  EXPECT_EQ(r.OpsBefore("absent"), std::nullopt);
}

}  // namespace
