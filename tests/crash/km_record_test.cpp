// The recorder on a tiny program whose calls are known: every kind of call
// it knows is recorded in order, only below its folder, and the record
// rebuilds exactly the tree the program left. And the preloaded recorder
// against the strace one on runs of the real binary: two records made
// apart, one inside the process and one at the kernel boundary, agree on
// every operation that changes the disk.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "crash/crash_model.h"
#include "crash/dialogue.h"
#include "crash/strace_record.h"
#include "e2e/harness.h"
#include "e2e/host_folder.h"

// POSIX leaves this declaration to the program. The first test filters it into the environment of
// the probe it spawns.
extern char** environ;

namespace fs = std::filesystem;

namespace {

TEST(KmRecord, RecordsEveryKindOfCallBelowItsFolderInOrder) {
  TempDir tmp;
  // Resolved once, so the recorder, the probe and ParseLog all get the same spelling of the folder
  // even when the temporary path runs through a symlink.
  const fs::path root = fs::canonical(tmp.path()) / "recorded";
  const fs::path other = fs::canonical(tmp.path()) / "other";
  fs::create_directories(root);
  fs::create_directories(other);
  WriteBytes(root / "old", "kept");
  // Has to precede the spawn: the replay starts from this state, and "old", which no recorded call
  // mentions, can reach the replayed disk only through it.
  const crash::Snapshot before = crash::TakeSnapshot(root);
  const fs::path log = tmp.path() / "record.log";

  std::vector<std::string> env;
  // Inherited recorder settings and preloads are dropped, so the entries added below are the only
  // ones of their name and no duplicate can win.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (!v.starts_with("KM_RECORD_") && !v.starts_with("LD_PRELOAD=")) env.push_back(v);
  }
  env.push_back(std::string("LD_PRELOAD=") + KM_RECORD_LIBRARY);
  env.push_back("KM_RECORD_ROOT=" + root.string());
  env.push_back("KM_RECORD_LOG=" + log.string());
  // These pointers reach into the strings of `env`, so `env` must not grow or change from here
  // until the spawn; a reallocation would leave them dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = KM_RECORD_PROBE, a = root.string(), b = other.string();
  std::vector<char*> argv = {program.data(), a.data(), b.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // A missing log reads as empty text, which passes the next check but fails the comparison of
  // kinds.
  const std::string text = ReadBytes(log).value_or("");
  EXPECT_EQ(text.find(other.string()), std::string::npos) << "a call outside the folder was recorded:\n" << text;
  const std::vector<crash::Op> ops = crash::ParseLog(text, root);
  const std::vector<std::string> kinds = crash::DescribeAll(ops);
  const std::vector<std::string> expected = {
      "create a", "write a at 0, 6 bytes", "write a at 0, 2 bytes", "write a at 6, 6 bytes", "fsync a", "close a",
      "truncate a to 11", "fsync a", "close a", "open a", "write a at 11, 2 bytes", "close a", "mkdir d",
      "link a as d/b", "rename a to c", "open (root)", "fsync of the folder (root)", "exchange c and d/b", "create e",
      "write e at 0, 1 bytes", "close e", "unlink e", "close (root)", "mkdir gone", "rmdir gone", "unlink c",
      "open an unnamed file in (root)", "write an unnamed file in (root) at 0, 1 bytes",
      "fsync an unnamed file in (root)", "link an unnamed file in (root) as t", "close t",
      "create rel", "write rel at 0, 1 bytes", "close rel"};
  EXPECT_EQ(kinds, expected) << text;

  const crash::Disk replayed = crash::ReplayAll(before, ops);
  const crash::Disk on_disk = crash::ReadDisk(root);
  EXPECT_EQ(replayed.files, on_disk.files);
  EXPECT_EQ(replayed.dirs, on_disk.dirs);
  // The sizes add up: 12 bytes written to a, cut to 11, then 2 more at 11 make these 13. The name
  // d/b was linked to that file, so the bytes outlive the unlink of c.
  EXPECT_EQ(on_disk.files.at("d/b"), "HEllo world!\n");
  EXPECT_EQ(on_disk.files.at("t"), "t");
}

// The lines of DescribeAll for the ops that change the disk, below `root`:
// those the preloaded recorder sees (no owner or mode change, no sync).
std::vector<std::string> Changes(const std::vector<crash::Op>& ops) {
  // Described before filtering and read by the same index as `ops`, so this relies on one line for
  // each op.
  const std::vector<std::string> described = crash::DescribeAll(ops);
  // Inodes opened through an outside path. Later ops on them are dropped by inode, even when they
  // carry no path themselves.
  std::set<std::uint64_t> outside;
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const crash::Op& op = ops[i];
    // Paths below the root are relative, such as "d/b"; a leading slash marks one outside. Either
    // end being outside drops a two-path op.
    const bool named_outside = (!op.path.empty() && op.path[0] == '/') || (!op.path2.empty() && op.path2[0] == '/');
    if (op.kind == crash::Op::Open && named_outside) outside.insert(op.inode);
    if (named_outside || outside.count(op.inode)) continue;
    switch (op.kind) {
      case crash::Op::Open:
        // A plain open leaves the disk as it was; only one that made a file, named or not, counts.
        if (op.created || op.unnamed) kept.push_back(described[i]);
        break;
      case crash::Op::Close:
      case crash::Op::Chown:
      case crash::Op::Chmod:
      case crash::Op::Sync:
        break;
      // A kind not listed above counts as a change, so a new one shows up in the comparison by
      // default.
      default:
        kept.push_back(described[i]);
    }
  }
  return kept;
}

TEST(KmRecord, AgreesWithTheStraceRecordOnRunsOfTheRealBinary) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "traces the program's calls, not those of $KM_E2E_RUNNER";
  if (KmsetupBinary() != fs::path(KMSETUP_BINARY))
    GTEST_SKIP() << "preloads a library, which a static binary does not take";
  ASSERT_TRUE(fs::exists(crash::kStrace)) << "needs strace (tools/deps.sh strace)";
  for (const bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "uninstall" : "install");
    TempDir tmp;
    const HostFolder host = MakeHostFolder(tmp.path() / "C");
    // Uninstalling needs something installed, so the entry and configuration are written by hand,
    // before the snapshot that must include them.
    if (uninstall) {
      WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + IgmEntryText("C:\\LORD"));
      WriteBytes(host.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
    }
    const fs::path root = fs::canonical(host.drive_root);
    const crash::Snapshot before = crash::TakeSnapshot(root);
    const crash::Process start{fs::canonical(host.module), static_cast<std::int64_t>(geteuid()),
                               static_cast<std::int64_t>(getegid()), 022};
    const fs::path preloaded = tmp.path() / "record.log", traced = tmp.path() / "strace.log";
    RunOptions o;
    const std::vector<std::string> words = crash::StraceWords(traced);
    o.program = words[0];
    o.args.assign(words.begin() + 1, words.end());
    // The "--" ends strace's own options; what follows is the command it traces.
    o.args.insert(o.args.end(), {"--", host.installer.string()});
    o.cwd = host.module;
    o.drives = {{'C', host.drive_root}};
    // Strace hands its environment on to the installer, so both recorders watch one and the same
    // run. The ASan options let its runtime start behind a preloaded library and turn off leak
    // detection, which does not work under ptrace.
    o.env = {std::string("LD_PRELOAD=") + KM_RECORD_LIBRARY, "KM_RECORD_ROOT=" + root.string(),
             "KM_RECORD_LOG=" + preloaded.string(), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    {
      Session s(o);
      const std::vector<crash::Step> steps = uninstall ? crash::UninstallDialogue() : crash::InstallDialogue();
      EXPECT_EQ(crash::PlayDialogue(s, steps), steps.size()) << s.Screen();
      // The logs are read only after this exit, when the run has finished writing them.
      ASSERT_EQ(s.WaitExit(15000), 0) << s.Screen();
    }
    const std::vector<crash::Op> in_process = crash::ParseLog(ReadBytes(preloaded).value_or(""), root);
    const std::vector<crash::Op> at_kernel = crash::ParseStrace(ReadBytes(traced).value_or(""), root, before, start).ops;
    const std::vector<std::string> changes = Changes(in_process);
    // Two empty records would agree as well, so a minimum number of changes is required first.
    EXPECT_GE(changes.size(), uninstall ? 10u : 8u);
    EXPECT_EQ(Changes(at_kernel), changes);
  }
}

}  // namespace
