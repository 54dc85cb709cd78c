#pragma once
// End-to-end harness: runs the real kmsetup binary in a pseudo-terminal,
// types keys into it and reads what it draws through libvterm.
#include <sys/types.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The program under test: $KM_E2E_BINARY where set (a release build, say),
// else the one built beside the tests.
std::filesystem::path KmsetupBinary();
// Words put before the program when it is started: $KM_E2E_RUNNER split at
// blanks (e.g. "qemu-aarch64-static"); none where it is unset.
std::vector<std::string> KmsetupRunner();

// Whether the program under test runs confined to its drives by the
// kernel (what its --version says: under qemu-user, or on a kernel without
// Landlock, it runs unconfined). Asked once.
bool ProgramRunsConfined();

struct RunOptions {
  std::filesystem::path program = KmsetupBinary();  // the executable to start
  std::vector<std::string> args;  // arguments after argv[0] (the program path)
  std::filesystem::path cwd;                       // host working directory
  // Drive letter to host directory; empty: none set (C: is then "/"). A
  // drive here or in `env` on the machine's /dev, /proc, /sys or /etc fails
  // the test, and the program is not started.
  std::vector<std::pair<char, std::filesystem::path>> drives;
  int rows = 25, cols = 80;
  // The size the terminal reports, where it differs from what it shows
  // (-1: rows and cols); some terminals report 0x0.
  int reported_rows = -1, reported_cols = -1;
  bool utf8 = true;  // false: the terminal takes and sends single bytes (code page 437)
  std::vector<std::string> env;  // more NAME=VALUE (e.g. LD_PRELOAD)
  bool stdout_to_terminal = false;  // default: standard output to a pipe
  // Run as this user and group (no supplementary groups); -1: as the test
  // runs. Needs root.
  int uid = -1, gid = -1;
};

struct ScreenCell {
  std::string text;  // UTF-8 of the cell's character ("" for an empty cell)
  int fg = -1;       // PC colour 0..15, -1 the terminal's default,
                     // -2 a colour outside the 16 (256-colour or RGB)
  int bg = -1;       // the same scale
};

class Session {
 public:
  explicit Session(RunOptions options);
  ~Session();  // kills the child if still running
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes bytes to the terminal as if typed (escape sequences included).
  void Type(std::string_view bytes);
  // Waits until the screen holds `text` somewhere (or on `row`, 1-based);
  // false on timeout or as soon as the program has ended without showing it.
  bool WaitForText(std::string_view text, int timeout_ms = 5000);
  bool WaitForRowText(int row, std::string_view text, int timeout_ms = 5000);
  // Waits until more than `bytes` bytes in all have reached the terminal;
  // false on timeout or once the program has ended without sending them.
  bool WaitForOutputBeyond(std::size_t bytes, int timeout_ms = 5000);
  // Waits until nothing has arrived for `quiet_ms` (the program is idle).
  void WaitQuiet(int quiet_ms = 150, int timeout_ms = 5000);
  // Waits for the process to end; its exit code, 128+signal for a signal,
  // or nullopt on timeout.
  std::optional<int> WaitExit(int timeout_ms = 10000);

  // Screen, cursor and raw output as of the last call that reads from the
  // terminal (Wait*, Running, Stdout, Stderr, Resize).
  std::string Row(int row) const;  // the row's text (UTF-8), trailing blanks cut
  std::string Screen() const;      // all rows joined by '\n'
  ScreenCell Cell(int row, int col) const;  // 1-based
  std::pair<int, int> Cursor() const;       // (row, col), 1-based
  const std::string& Stdout();      // what the program wrote to standard output so far
  const std::string& Stderr();
  const std::string& RawOutput() const;  // every byte sent to the terminal
  int BellCount() const;                 // BEL characters the terminal acted on

  // The terminal's settings before the start equal those after the end.
  bool TerminalSettingsRestored() const;
  void Resize(int rows, int cols);
  void Signal(int sig);
  pid_t Pid() const;

  // A terminal nobody reads: the new size is set without taking in what
  // was drawn, the output waiting to be read is counted, and the end is
  // awaited without reading.
  void ResizeUnread(int rows, int cols);
  int UnreadOutput() const;
  std::optional<int> WaitExitUnread(int timeout_ms);
  bool Running();

 private:
  struct Impl;
  Impl* impl_;
};

// The end of a run without a terminal.
struct DetachedRun {
  std::optional<int> exit_code;  // 128+signal when killed; nullopt: it did not end in time
  std::string out, err;
};

// Runs `options.program` as a script runner does: in a session of its own,
// so that it has no controlling terminal, with standard input from
// /dev/null and standard output and error to pipes read here. Of the
// options: program, args, cwd, drives and env, over an environment of PATH
// and HOME alone. The descriptors in `closed` (of 0, 1, 2) it gets closed,
// as a careless runner may leave them. A run that does not end within
// `timeout_ms` is killed.
DetachedRun RunDetached(const RunOptions& options, std::initializer_list<int> closed = {}, int timeout_ms = 20000);

// A fresh temporary folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  // A folder below `base` instead of TMPDIR (another file system, say).
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The seam's entries on the terminal and of the process (read from the
// seam's own list), which the fault library logs beside the calls on files.
const std::set<std::string>& ProcessEntries();

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> ReadBytes(const std::filesystem::path& p);
void WriteBytes(const std::filesystem::path& p, std::string_view bytes);
