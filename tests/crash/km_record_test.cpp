// The recorder on a tiny program whose calls are known: every kind of call
// it knows is recorded in order, only below its folder, and the record
// rebuilds exactly the tree the program left.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crash/crash_model.h"
#include "e2e/harness.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

TEST(KmRecord, RecordsEveryKindOfCallBelowItsFolderInOrder) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path()) / "recorded";
  const fs::path other = fs::canonical(tmp.path()) / "other";
  fs::create_directories(root);
  fs::create_directories(other);
  WriteBytes(root / "old", "kept");
  const crash::Snapshot before = crash::TakeSnapshot(root);
  const fs::path log = tmp.path() / "record.log";

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    if (!v.starts_with("KM_RECORD_") && !v.starts_with("LD_PRELOAD=")) env.push_back(v);
  }
  env.push_back(std::string("LD_PRELOAD=") + KM_RECORD_LIBRARY);
  env.push_back("KM_RECORD_ROOT=" + root.string());
  env.push_back("KM_RECORD_LOG=" + log.string());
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
  EXPECT_EQ(on_disk.files.at("d/b"), "HEllo world!\n");
  EXPECT_EQ(on_disk.files.at("t"), "t");
}

}  // namespace
