// The fault library on a tiny program whose host calls are known: what it
// counts, what it leaves alone, and that it fails or kills exactly the
// chosen call.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Spawns a small probe program under the preloaded library and compares two records of the same
// run: what the probe printed about each step and what the library logged about each counted call.
// FaultLibrary::Run does this for every test and returns both records in a ProbeRun. The tests
// depend on one fixed order of steps, which logs 18 lines when it runs to the end. The rename is
// the ninth line but the eighth file call, because one fcntl precedes it. If the probe's calls
// change, the expected list, the FailCase indices and the line counts must change together.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A step the probe never reported has no entry in steps, which is how the kill test tells that the
// rename was not reached.
struct ProbeRun {
  int status = -1;                           // raw wait status
  std::map<std::string, std::string> steps;  // step -> "result errno"
  std::vector<std::string> log;              // the library's log lines
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FaultLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so it needs the string's own buffer.
    // The directory must lie outside the system trees the library ignores, or the file calls would
    // go unlogged.
    std::string templ = (fs::temp_directory_path() / "km-fault-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    root_ = templ;
    // The probe works in a subdirectory, so the log beside it never mixes with the files the probe
    // creates.
    fs::create_directory(root_ / "work");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the probe with the library preloaded and KM_FAULT_* set from
  // `settings`; `meanwhile` is given its process as soon as it is started.
  ProbeRun Run(const std::vector<std::string>& settings, const std::function<void(pid_t)>& meanwhile = {}) {
    ProbeRun run;
    const fs::path log = root_ / "calls.log";
    const fs::path out = root_ / "probe.out";
    // Removed first so that the lines read back belong to this run only.
    fs::remove(log);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string v = *e;
      // Settings inherited from the surrounding environment are dropped, so that only those given
      // here reach the library.
      if (!v.starts_with("KM_FAULT_") && !v.starts_with("LD_PRELOAD=")) env.push_back(v);
    }
    env.push_back(std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY);
    env.push_back("KM_FAULT_LOG=" + log.string());
    // A setting is written without its prefix: "CALL=close" becomes KM_FAULT_CALL=close.
    for (const std::string& s : settings) env.push_back("KM_FAULT_" + s);
    std::vector<char*> envp;
    // These pointers lead into the strings of env, which must not change until the process is
    // spawned.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = KM_FAULT_PROBE;
    std::string dir = (root_ / "work").string();
    std::vector<char*> argv = {program.data(), dir.data(), nullptr};

    // Standard output goes to a pipe, which the library must not count.
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end, or the read loop below would never see the end of the
    // output.
    close(pipe_fds[1]);
    // The callback must leave the process able to go on. One left stopped would keep its end of
    // the pipe open, and the reading below would block.
    if (meanwhile) meanwhile(pid);
    std::string text;
    char buf[512];
    // Reading to the end comes before waiting: a probe blocked on a full pipe could not exit.
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    waitpid(pid, &run.status, 0);

    std::istringstream lines(text);
    // The probe reports whitespace-separated triples, so "renameat 0 0" is stored as
    // steps["renameat"] = "0 0".
    for (std::string step, result, error; lines >> step >> result >> error;)
      run.steps[step] = result + " " + error;
    std::istringstream log_lines(Slurp(log));
    for (std::string line; std::getline(log_lines, line);) run.log.push_back(line);
    return run;
  }

  std::string Work(const std::string& name = "") const {
    // Appending an empty name would add a trailing slash, which the library does not log for the
    // directory itself.
    return name.empty() ? (root_ / "work").string() : (root_ / "work" / name).string();
  }

  fs::path root_;
};

TEST_F(FaultLibrary, CountsFileAndProcessCallsInOrder) {
  // Index 0 chooses no call, so the library only counts and logs.
  ProbeRun run = Run({"N=0"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  // The number is the index within an entry, not within the run. fdatasync counts as fsync, hence
  // "fsync 2", and the second path of a rename is logged as passed, without its directory.
  const std::vector<std::string> expected = {
      "open 1 - " + Work("a"),
      "write 1 - " + Work("a") + " (w)",
      "fsync 1 - " + Work("a") + " (w)",
      "fsync 2 - " + Work("a") + " (w)",
      "close 1 - " + Work("a") + " (w)",
      "fcntl 1 - ",  // a process entry: counted whatever its descriptor
      "openat 1 - " + Work(),
      "fstatat 1 - " + Work("a"),
      "renameat2 1 - " + Work("a") + " -> b",  // renameat, the entry's other spelling
      "readlinkat 1 - " + Work("l"),
      "linkat 1 - " + Work("c"),
      "openat 2 - " + Work("d"),
      "fchdir 1 - " + Work("d") + " (r)",
      "openat 3 - " + Work(),  // through /proc/self/fd
      "openat 4 - " + Work("b"),
      "close 2 - " + Work("b") + " (path)",
      "unlinkat 1 - " + Work("d"),
      "unlinkat 2 - " + Work("b"),
  };
  // Nothing under /etc, /usr or /dev, no pipe: those calls are not in the list.
  EXPECT_EQ(run.log, expected);
  for (const auto& [step, result] : run.steps) {
    // This step uses the descriptor after its close, so it fails with EBADF even when no fault is
    // injected.
    if (step == "closed") continue;
    EXPECT_EQ(result.substr(result.find(' ')), " 0") << step;
  }
}

// The n-th call of family must make failing_step report error. The step bears the probe's name for
// the call, which can differ from the entry: fsync 2 fails the step "fdatasync".
struct FailCase {
  const char* family;
  int n;
  const char* error;
  const char* failing_step;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a failing case would be shown as
// the raw bytes of the struct, pointers included.
void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.family << " " << c.n << " " << c.error;
}

class FaultLibraryFails : public FaultLibrary, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FaultLibraryFails, TheChosenCallOnly) {
  const FailCase& c = GetParam();
  ProbeRun run = Run({std::string("CALL=") + c.family, "N=" + std::to_string(c.n),
                      std::string("ERRNO=") + c.error});
  // Only a normal exit is required, with whatever exit code, since a step of the probe has failed.
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_TRUE(run.steps.count(c.failing_step)) << c.failing_step;
  EXPECT_EQ(run.steps[c.failing_step], std::string("-1 ") + c.error);
  int marked = 0;
  for (const std::string& line : run.log) {
    // The spaces on both sides match the action as a whole field of the log line, as in "fsync 2
    // fail:EIO ...".
    if (line.find(std::string(" fail:") + c.error + " ") != std::string::npos) ++marked;
  }
  EXPECT_EQ(marked, 1);
  // Steps before the failing one all succeeded.
  for (const char* step : {"open", "write", "fsync", "fdatasync", "close", "openat", "fstatat", "renameat",
                           "readlinkat", "linkat", "openat_d", "fchdir", "proc", "pinned", "pinclose", "rmdir",
                           "unlink"}) {
    // The list follows the probe's order and leaves out "closed". For the fcntl case the loop
    // therefore never breaks, and the steps after the failed call are checked as well.
    if (std::string(step) == c.failing_step) break;
    EXPECT_NE(run.steps[step].substr(0, 2), "-1") << step;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachFamily, FaultLibraryFails,
    ::testing::Values(FailCase{"open", 1, "EACCES", "open"}, FailCase{"openat", 2, "EMFILE", "openat_d"},
                      FailCase{"write", 1, "ENOSPC", "write"}, FailCase{"fsync", 2, "EIO", "fdatasync"},
                      FailCase{"close", 1, "EIO", "close"}, FailCase{"fstatat", 1, "EACCES", "fstatat"},
                      FailCase{"renameat2", 1, "EROFS", "renameat"}, FailCase{"readlinkat", 1, "EIO", "readlinkat"},
                      FailCase{"linkat", 1, "EROFS", "linkat"}, FailCase{"fchdir", 1, "EACCES", "fchdir"},
                      FailCase{"openat", 3, "EIO", "proc"}, FailCase{"close", 2, "EIO", "pinclose"},
                      FailCase{"unlinkat", 1, "EROFS", "rmdir"}, FailCase{"unlinkat", 2, "EIO", "unlink"},
                      FailCase{"fcntl", 1, "ENOMEM", "closed"},
                      // One sequence over all families: the eighth call is the rename.
                      FailCase{"any", 8, "ENOSPC", "renameat"}),
    [](const auto& info) {
      // Test names must be unique, so the index is part of them: close1EIO and close2EIO differ in
      // nothing else.
      return std::string(info.param.family) + std::to_string(info.param.n) + info.param.error;
    });

TEST_F(FaultLibrary, AFailedCloseStillReleasesTheDescriptor) {
  // The library makes the real close before it reports EIO, so the next use of the descriptor gets
  // EBADF.
  ProbeRun run = Run({"CALL=close", "N=1", "ERRNO=EIO"});
  EXPECT_EQ(run.steps["close"], "-1 EIO");
  EXPECT_EQ(run.steps["closed"], "-1 EBADF");
}

TEST_F(FaultLibrary, KillsBeforeTheChosenCall) {
  // The eighth call of all on files is the rename (the process entry's call
  // before it is not in that sequence): the process dies before it is made.
  ProbeRun run = Run({"CALL=any", "N=8", "ACTION=kill"});
  ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
  EXPECT_EQ(WTERMSIG(run.status), SIGKILL);
  // Eight file calls and the fcntl. The line of the chosen call is there because the library
  // writes it before it sends the signal.
  ASSERT_EQ(run.log.size(), 9u);
  EXPECT_EQ(run.log.back(), "renameat2 1 kill " + Work("a") + " -> b");
  EXPECT_TRUE(fs::exists(Work("a")));
  EXPECT_FALSE(fs::exists(Work("b")));
  EXPECT_EQ(run.steps.count("renameat"), 0u);
}

TEST_F(FaultLibrary, StopsBeforeTheChosenCallAndMakesItOnceContinued) {
  // Both start at the value that fails the test, so a callback that returns early at its ASSERT,
  // which leaves only the lambda, cannot pass unnoticed.
  bool stopped = false, renamed_while_stopped = true;
  std::vector<std::string> log_while_stopped;
  ProbeRun run = Run({"CALL=renameat2", "N=1", "ACTION=stop"}, [&](pid_t pid) {
    int status = 0;
    // WUNTRACED makes waitpid return when the process stops. A stop does not reap it, so Run can
    // still collect the exit status later.
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    stopped = WIFSTOPPED(status) && WSTOPSIG(status) == SIGSTOP;
    renamed_while_stopped = fs::exists(Work("b"));
    std::istringstream lines(Slurp(root_ / "calls.log"));
    for (std::string line; std::getline(lines, line);) log_while_stopped.push_back(line);
    kill(pid, SIGCONT);
  });
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(renamed_while_stopped);
  ASSERT_EQ(log_while_stopped.size(), 9u);
  EXPECT_EQ(log_while_stopped.back(), "renameat2 1 stop " + Work("a") + " -> b");
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  EXPECT_EQ(run.steps["renameat"], "0 0");
  // As many lines as in an undisturbed run: the held call is counted once, not again when it
  // continues.
  EXPECT_EQ(run.log.size(), 18u);
}

TEST_F(FaultLibrary, UnknownSettingsCountOnly) {
  // A name that matches no entry leaves the library without a target, so N=1 chooses nothing and
  // each line keeps the action "-".
  ProbeRun run = Run({"CALL=nothing", "N=1"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  EXPECT_EQ(run.log.size(), 18u);
  for (const std::string& line : run.log) EXPECT_NE(line.find(" - "), std::string::npos) << line;
}

}  // namespace
