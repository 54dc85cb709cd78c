// The console primitives: on the model alone with queued keys, and on a
// real pseudo-terminal for the terminal's modes and signals.
#include "platform/term/console_primitives.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host_calls.h"
#include "platform/host/std_streams.h"
#include "platform/term/break_signals.h"
#include "platform/term/terminal.h"
#include "support/pty.h"
#include "unit/screen_text.h"
#include "upward_calls.h"

namespace {

std::string RowText(int row) { return ::RowText(ConsoleScreen(), row); }

struct BreakStopped {};
[[noreturn]] void ThrowingBreakStop() { throw BreakStopped{}; }

class HeadlessConsole : public testing::Test {
 protected:
  void SetUp() override {
    BreakAction = nullptr;
    ConsoleInitHeadless();
  }
  void TearDown() override {
    BreakAction = nullptr;
    ClearBreakRequest();
  }
};

struct KeyCase {
  const char* name;
  std::string typed;
  std::vector<int> codes;  // what successive GetKey calls return
};

class GetKeyCases : public HeadlessConsole, public testing::WithParamInterface<KeyCase> {};

TEST_P(GetKeyCases, ReturnsCodesWithoutEcho) {
  const KeyCase& k = GetParam();
  QueueTestKeys(k.typed);
  const Screen before = ConsoleScreen();
  for (int code : k.codes) EXPECT_EQ(GetKey(), code);
  EXPECT_EQ(ConsoleScreen().cells, before.cells);
  EXPECT_EQ(ConsoleScreen().col, before.col);
}

INSTANTIATE_TEST_SUITE_P(
    All, GetKeyCases,
    testing::Values(KeyCase{"Letter", "a", {'a'}}, KeyCase{"Enter", "\r", {13}},
                    KeyCase{"Backspace", "\x7f", {8}}, KeyCase{"CtrlCIsACharacter", "\x03", {3}},
                    KeyCase{"LoneEsc", "\x1b", {27}},
                    KeyCase{"PageDownThenNextKey", "\x1b[6~x", {0, 81, 'x'}},
                    KeyCase{"F1", "\x1bOP", {0, 59}}, KeyCase{"AltF2", "\x1b[1;3Q", {0, 105}},
                    KeyCase{"AltX", "\x1bx", {0, 45}}, KeyCase{"Accented", "\xc3\xa9", {130}},
                    KeyCase{"EmptyKeyboardAnswersEnter", "", {13, 13}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessConsole, PendingCodeComesFirstAndOnlyOnce) {
  QueueTestKeys("\x1b[5~");
  EXPECT_EQ(GetKey(), 0);
  QueueTestKeys("q");
  EXPECT_EQ(GetKey(), 73) << "Page Up's code, before the key typed later";
  EXPECT_EQ(GetKey(), 'q');
}

struct LineCase {
  const char* name;
  std::string typed;
  std::string line;
  std::string row1;  // the echo on the screen
};

class ReadLineCases : public HeadlessConsole, public testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineCases, EditsAndEchoes) {
  const LineCase& c = GetParam();
  QueueTestKeys(c.typed);
  EXPECT_EQ(ReadLine(), c.line);
  EXPECT_EQ(RowText(1), c.row1);
  EXPECT_EQ(ConsoleScreen().col, 1) << "Enter echoes CR LF";
  EXPECT_EQ(ConsoleScreen().row, 2);
}

INSTANTIATE_TEST_SUITE_P(
    All, ReadLineCases,
    testing::Values(
        LineCase{"Plain", "abc\r", "abc", "abc"}, LineCase{"EnterAlone", "\r", "", ""},
        LineCase{"Backspace", "ab\x7f" "c\r", "ac", "ac"},
        LineCase{"BackspaceOnEmptyLine", "\b\b\bx\r", "x", "x"},
        LineCase{"IgnoredKeys", "a\t\x1a\x03\x1b\x1b[A\x1bOP\x1b[6~\x01\x1bx" "b\r", "ab", "ab"},
        LineCase{"CtrlUErasesTheLine", "abc\x15" "d\r", "d", "d"},
        LineCase{"AccentedLetterStoredAsItsCode", "caf\xc3\xa9\r", "caf\x82", "caf\x82"},
        LineCase{"HighCodesAreCharacters", "\xe2\x96\x88\xe2\x8c\x82\r", "\xdb\x7f", "\xdb\x7f"},
        LineCase{"SpacesKept", "  a \r", "  a ", "  a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeadlessConsole, ReadLineHoldsAtMost126Characters) {
  QueueTestKeys(std::string(130, 'x') + "\r");
  EXPECT_EQ(ReadLine(), std::string(126, 'x'));
  EXPECT_EQ(RowText(1), std::string(80, 'x'));
  EXPECT_EQ(RowText(2), std::string(46, 'x'));
  EXPECT_EQ(ConsoleScreen().row, 3);

  ClearScreen();
  QueueTestKeys(std::string(126, 'x') + "z\by\r");
  EXPECT_EQ(ReadLine(), std::string(125, 'x') + "y") << "a full line can still be edited";
}

TEST_F(HeadlessConsole, ReadLineDiscardsAPendingCode) {
  QueueTestKeys("\x1b[6~");
  EXPECT_EQ(GetKey(), 0);
  QueueTestKeys("ok\r");
  EXPECT_EQ(ReadLine(), "ok") << "Page Down's 81 (Q) is not typed";
  QueueTestKeys("\x1b[6~\r");
  EXPECT_EQ(ReadLine(), "");
  QueueTestKeys("z");
  EXPECT_EQ(GetKey(), 'z');
}

TEST_F(HeadlessConsole, EchoTakesCurrentColoursAndWraps) {
  SetForeground(11);
  MoveCursor(79, 1);
  QueueTestKeys("abc\r");
  EXPECT_EQ(ReadLine(), "abc");
  const Screen& s = ConsoleScreen();
  EXPECT_EQ(s.cells[0][78], (Cell{'a', 11}));
  EXPECT_EQ(s.cells[0][79], (Cell{'b', 11}));
  EXPECT_EQ(s.cells[1][0], (Cell{'c', 11}));
  EXPECT_EQ(s.row, 3);
}

TEST_F(HeadlessConsole, BackspaceDoesNotClimbBackOverAWrap) {
  MoveCursor(80, 1);
  QueueTestKeys("ab\b\b\r");
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(ConsoleScreen().cells[0][79].ch, 'a') << "the writer's Backspace stops at column 1";
  EXPECT_EQ(RowText(2), "");
}

TEST_F(HeadlessConsole, WriteLineAndCursorPrimitives) {
  WriteText("ab");
  WriteLine("cd");
  EXPECT_EQ(RowText(1), "abcd");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(ConsoleScreen().col, 1);
  MoveCursor(0, 5);
  MoveCursor(5, 26);
  EXPECT_EQ(CursorRow(), 2);
  MoveCursor(3, 25);
  WriteLine("");
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(ConsoleScreen().scrolls, 1u);
  EXPECT_EQ(RowText(24), "") << "the old row 1 is gone, row 2 moved up";
}

TEST_F(HeadlessConsole, BreakKeyWritesTheNoticeAndStops) {
  BreakAction = ThrowingBreakStop;
  SetForeground(14);
  WriteText("Name: ");
  QueueTestKeys("ab\x1c" "cd");
  EXPECT_THROW(ReadLine(), BreakStopped);
  EXPECT_EQ(RowText(1), "Name: ab^C");
  EXPECT_EQ(ConsoleScreen().cells[0][8], (Cell{'^', 14}));
  EXPECT_EQ(ConsoleScreen().row, 2);
  EXPECT_EQ(ConsoleScreen().col, 1);
  EXPECT_FALSE(BreakRequested()) << "cleared when acted on";
  BreakAction = nullptr;
  EXPECT_EQ(GetKey(), 13) << "keys typed ahead were lost";
}

TEST_F(HeadlessConsole, BreakRequestActsAtTheEndOfAWrite) {
  BreakAction = ThrowingBreakStop;
  SetBreakRequest();
  ClearScreen();
  SetForeground(2);
  MoveCursor(5, 5);
  EXPECT_EQ(CursorRow(), 5);
  EXPECT_TRUE(BreakRequested()) << "only writes and key reads act on it";
  EXPECT_THROW(WriteText("hello"), BreakStopped);
  EXPECT_EQ(RowText(5), "    hello^C");
  EXPECT_EQ(CursorRow(), 6);
}

TEST_F(HeadlessConsole, BreakRequestActsAfterAPendingCode) {
  QueueTestKeys("\x1b[6~");
  EXPECT_EQ(GetKey(), 0);
  BreakAction = ThrowingBreakStop;
  SetBreakRequest();
  EXPECT_THROW(GetKey(), BreakStopped);
  EXPECT_EQ(RowText(1), "^C");
}

TEST_F(HeadlessConsole, WithoutABreakActionOnlyTheNoticeIsWritten) {
  QueueTestKeys("\x1b[6~");
  EXPECT_EQ(GetKey(), 0);
  QueueTestKeys("zz");
  SetBreakRequest();
  WriteText("x");
  EXPECT_EQ(RowText(1), "x^C");
  EXPECT_EQ(GetKey(), 13) << "the pending code and the keys typed ahead are gone";
}

// ---------------------------------------------------------------------------
// On a pseudo-terminal: a child process whose controlling terminal it is.

bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// Standard output of the child on its terminal.
constexpr int kOnTerminal = -1;

class PtyChild {
 public:
  // Runs `body` in a child whose controlling terminal is a new pty; `report`
  // is the child's channel back to the test. Standard output goes to
  // `stdout_fd` (kOnTerminal: the child's terminal).
  template <typename Body>
  explicit PtyChild(Body body, int stdout_fd = kOnTerminal, unsigned short rows = 25, unsigned short cols = 80) {
    if (!OpenPty(pty_, rows, cols)) std::abort();
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = ForkOnPty(
        pty_,
        [&] {
          close(fds[0]);
          report_fd = fds[1];
          body();
          _exit(0);
        },
        stdout_fd);
    close(fds[1]);
    report_ = fds[0];
  }
  ~PtyChild() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ClosePty(pty_);
    close(report_);
  }

  void Type(std::string_view bytes) { ASSERT_EQ(write(pty_.master, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Waits for the next report of the child.
  std::string Report(int timeout_ms = 3000) {
    char buf[64];
    if (!WaitReadable(report_, timeout_ms)) return "(timeout)";
    ssize_t n = read(report_, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "(closed)";
  }
  // Terminal output until `text` appears.
  bool OutputContains(std::string_view text, int timeout_ms = 3000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !WaitReadable(pty_.master, static_cast<int>(left.count()))) return false;
      char buf[512];
      ssize_t n = read(pty_.master, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // The terminal goes away, as when its window is closed.
  void Hangup() {
    close(pty_.master);
    pty_.master = -1;
  }
  // What a shell sets while the child is stopped: line editing and echo.
  void SetCookedModes() {
    termios t{};
    tcgetattr(pty_.slave, &t);
    t.c_lflag |= ICANON | ECHO;
    tcsetattr(pty_.slave, TCSANOW, &t);
  }
  // A line that sends the quit key on as a byte instead of a signal.
  void SignalKeysOff() {
    termios t{};
    tcgetattr(pty_.slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    tcsetattr(pty_.slave, TCSANOW, &t);
  }
  void Resize(int rows, int cols) { ResizePty(pty_, rows, cols); }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }
  // The child's wait status once it has ended; nullopt while it still runs
  // after `timeout_ms`.
  std::optional<int> Wait(int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return status;
      }
      usleep(5 * 1000);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
  bool SettingsRestored() const { return PtySettingsRestored(pty_); }
  pid_t pid() const { return pid_; }
  std::string& output() { return output_; }

  static int report_fd;

 private:
  Pty pty_;
  int report_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string output_;
};

int PtyChild::report_fd = -1;

void ChildReport(const std::string& text) {
  [[maybe_unused]] ssize_t n = write(PtyChild::report_fd, text.data(), text.size());
}

[[noreturn]] void ChildBreakStop() {
  ConsoleClose();
  ChildReport("break");
  _exit(0);
}

TEST(TerminalConsole, RawKeysSignalsResizeAndRestore) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    BreakAction = ChildBreakStop;
    ChildReport(StdoutIsTerminal() ? "ready tty" : "ready");
    std::string codes;
    for (int i = 0; i < 7; ++i) codes += std::to_string(GetKey()) + " ";
    ChildReport(codes);
    ClearScreen();
    WriteText("hello");
    GetKey();  // waits; the break ends it
    ChildReport("no break");
  });
  ASSERT_EQ(child.Report(), "ready tty");
  // Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are characters; CR stays CR; F2 is 0, 60.
  child.Type("\x03\x1a\x13\x11\r\x1bOQ");
  EXPECT_EQ(child.Report(), "3 26 19 17 13 0 60 ");
  ASSERT_TRUE(child.OutputContains("hello"));
  child.output().clear();
  child.Resize(30, 100);
  EXPECT_TRUE(child.OutputContains("\x1b[2J")) << "a resize redraws while a key is awaited";
  EXPECT_TRUE(child.OutputContains("hello"));
  child.Type("\x1c");  // the terminal's quit key
  EXPECT_EQ(child.Report(), "break");
  EXPECT_TRUE(child.OutputContains("hello^C\r\n")) << testing::PrintToString(child.output());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.SettingsRestored());
}

TEST(TerminalConsole, TermSignalIsABreak) {
  PtyChild child(
      [] {
        if (!ConsoleInit()) _exit(3);
        BreakAction = ChildBreakStop;
        ChildReport(StdoutIsTerminal() ? "ready tty" : "ready");
        GetKey();
        ChildReport("no break");
      },
      STDOUT_FILENO);
  ASSERT_EQ(child.Report(), "ready") << "standard output is not the terminal";
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(child.Report(), "break");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.SettingsRestored());
}

TEST(TerminalConsole, QuitKeyLosesKeysTypedAhead) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ChildReport("ready");  // no break action: the notice alone, then the wait goes on
    usleep(300 * 1000);    // busy while keys and the break arrive
    ChildReport("key " + std::to_string(GetKey()));
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "ready");
  child.Type("ab\x1c");
  ASSERT_TRUE(child.OutputContains("^C"));
  child.Type("z");
  EXPECT_EQ(child.Report(), "key 122");
  EXPECT_EQ(child.Wait(), 0);
}

// A resize that lands while the program is busy elsewhere is still drawn as
// soon as the key wait begins, not only after the next key.
TEST(TerminalConsole, ResizeWhileBusyRedrawsOnceTheWaitBegins) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    WriteText("busy");
    ChildReport("ready");
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) usleep(10 * 1000);
    ChildReport("waiting");
    GetKey();
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "ready");
  ASSERT_TRUE(child.OutputContains("busy"));
  child.output().clear();
  child.Resize(30, 100);
  ASSERT_EQ(child.Report(), "waiting");
  EXPECT_TRUE(child.OutputContains("\x1b[2J", 1000)) << "no redraw before a key";
  EXPECT_TRUE(child.OutputContains("busy"));
  child.Type("x");
  EXPECT_EQ(child.Wait(), 0);
}

// Stopped by job control, the program may come back to a terminal the shell
// has set to its own modes: it takes its raw mode again and redraws.
TEST(TerminalConsole, ContinuedAfterAStopTakesTheTerminalBackAndRedraws) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    WriteText("before the stop");
    ChildReport("ready");
    ChildReport(std::to_string(GetKey()));
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "ready");
  ASSERT_TRUE(child.OutputContains("before the stop"));
  kill(child.pid(), SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child.pid(), &status, WUNTRACED), child.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  child.SetCookedModes();
  child.output().clear();
  kill(child.pid(), SIGCONT);
  EXPECT_TRUE(child.OutputContains("\x1b[2J", 1000)) << "no redraw after the stop";
  EXPECT_TRUE(child.OutputContains("before the stop"));
  child.Type("k");  // no Enter: only a raw terminal hands it over
  const std::string key = child.Report(1000);
  EXPECT_EQ(key, "107");
  if (key == "107") {
    EXPECT_EQ(child.Wait(), 0);
  }
}

// Once closed, the console leaves the terminal as it found it: a later
// continue signal does not take the raw mode back, and a crash does not
// reset the colours a second time.
TEST(TerminalConsole, AfterTheCloseTheTerminalStaysAsRestored) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    WriteText("x");
    ConsoleClose();
    raise(SIGCONT);
    ChildReport("closed");
    usleep(300 * 1000);
    std::abort();
  });
  ASSERT_EQ(child.Report(), "closed");
  EXPECT_TRUE(child.SettingsRestored());
  const int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  child.OutputContains("(nothing more comes)", 300);
  const std::string& out = child.output();
  const std::size_t x = out.rfind('x');
  ASSERT_NE(x, std::string::npos);
  EXPECT_EQ(out.find("\x1b[0m", x), out.rfind("\x1b[0m")) << "one reset after the text: "
                                                          << testing::PrintToString(out.substr(x));
}

// A long drawing that signals interrupt part-way still reaches the terminal
// whole and once.
TEST(TerminalConsole, LongWriteInterruptedBySignalsArrivesWhole) {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of a long drawing;";
  text += "END";
  PtyChild child([&text] {
    if (!TerminalOpen()) _exit(3);
    ChildReport("writing");
    const bool ok = TerminalWrite(text);
    TerminalRestore();
    ChildReport(ok ? "written" : "failed");
  });
  ASSERT_EQ(child.Report(), "writing");
  for (int i = 0; i < 400 && child.output().size() < text.size(); ++i) {
    kill(child.pid(), SIGWINCH);
    child.OutputContains("(keep reading)", 5);
  }
  EXPECT_TRUE(child.OutputContains("END"));
  EXPECT_EQ(child.Report(), "written");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.output() == text) << child.output().size() << " bytes for " << text.size();
}

// A terminal that does not say its size is taken as 80x24: all 80 columns
// are drawn.
TEST(TerminalConsole, UnknownSizeCountsAs80Columns) {
  PtyChild child(
      [] {
        if (!ConsoleInit()) _exit(3);
        std::string digits;
        for (int i = 0; i < 8; ++i) digits += "0123456789";
        WriteText(digits);
        ChildReport("drawn");
        GetKey();
        ConsoleClose();
      },
      kOnTerminal, 0, 0);
  ASSERT_EQ(child.Report(), "drawn");
  std::string digits;
  for (int i = 0; i < 8; ++i) digits += "0123456789";
  EXPECT_TRUE(child.OutputContains(digits)) << testing::PrintToString(child.output());
  child.Type("x");
  EXPECT_EQ(child.Wait(), 0);
}

// A signal between the bytes of a key's sequence is no end of the wait: the
// key still arrives whole.
TEST(TerminalConsole, SignalInsideAKeysSequenceKeepsTheKeyWhole) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ChildReport("ready");
    const int first = GetKey();
    const int second = GetKey();
    ChildReport(std::to_string(first) + " " + std::to_string(second));
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "ready");
  child.Type("\x1b");
  usleep(3 * 1000);
  kill(child.pid(), SIGWINCH);
  usleep(6 * 1000);
  child.Type("[A");
  EXPECT_EQ(child.Report(), "0 72");
  EXPECT_EQ(child.Wait(), 0);
}

// A terminal that hangs up is a break even where its hang-up signal does not
// reach the program: the key wait itself sees the terminal gone.
TEST(TerminalConsole, HangUpIsABreakWithoutItsSignal) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    BreakAction = ChildBreakStop;
    signal(SIGHUP, SIG_IGN);
    ChildReport("ready");
    GetKey();
    ChildReport("no break");
  });
  ASSERT_EQ(child.Report(), "ready");
  child.Hangup();
  const std::string report = child.Report();
  EXPECT_EQ(report, "break");
  if (report == "break") {
    EXPECT_EQ(child.Wait(), 0);
  }
}

// Clearing the screen clears the terminal at once, not at the next drawing.
TEST(TerminalConsole, ClearScreenEmptiesTheTerminalAtOnce) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    WriteText("soon gone");
    ChildReport("written");
    usleep(100 * 1000);
    ClearScreen();
    ChildReport("cleared");
    GetKey();
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "written");
  ASSERT_TRUE(child.OutputContains("soon gone"));
  child.output().clear();
  ASSERT_EQ(child.Report(), "cleared");
  EXPECT_TRUE(child.OutputContains("\x1b[", 500)) << "nothing sent for the clear";
  child.Type("x");
  EXPECT_EQ(child.Wait(), 0);
}

// Esc alone comes as 27 once the wait for the rest of a sequence has run out;
// the next key is read afresh.
TEST(TerminalConsole, EscAloneArrivesAfterTheWait) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ChildReport("ready");
    const int first = GetKey();
    ChildReport(std::to_string(first));
    ChildReport(" " + std::to_string(GetKey()));
    ConsoleClose();
  });
  ASSERT_EQ(child.Report(), "ready");
  child.Type("\x1b");
  EXPECT_EQ(child.Report(1000), "27");
  child.Type("q");
  EXPECT_EQ(child.Report(), " 113");
  EXPECT_EQ(child.Wait(), 0);
}

// A break met while a coloured text is held back shows its notice at once,
// before the break action (the clean-up of a stop) runs.
TEST(TerminalConsole, BreakInsideAHeldTextShowsAtOnce) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    BreakAction = [] {
      ChildReport("acting");
      usleep(2000 * 1000);
      _exit(0);
    };
    ConsoleHoldDrawing();
    SetBreakRequest();
    WriteText("held");
    ChildReport("not acted on");
  });
  ASSERT_EQ(child.Report(), "acting");
  EXPECT_TRUE(child.OutputContains("held^C\r\n", 1500)) << testing::PrintToString(child.output());
  EXPECT_EQ(child.Wait(), 0);
}

// The shifted function keys the Linux console sends as F13 and up keep
// their number there; elsewhere those codes are rxvt's Shift-F3 and up.
int LinuxConsoleIoctl(int fd, unsigned long request, void* arg) {
  if (request == KDGKBTYPE) {
    *static_cast<char*>(arg) = KB_101;
    return 0;
  }
  return kHostDefaults.ioctl(fd, request, arg);
}

TEST(TerminalConsole, ShiftedFunctionKeysOfTheLinuxConsole) {
  const struct {
    bool linux_console;
    const char* codes;
  } cases[] = {{false, "0 86 0 87 "}, {true, "0 84 0 85 "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.linux_console ? "Linux console" : "pseudo-terminal");
    PtyChild child([linux_console = c.linux_console] {
      if (linux_console) host_calls.ioctl = LinuxConsoleIoctl;
      if (!ConsoleInit()) _exit(3);
      ChildReport("ready");
      std::string codes;
      for (int i = 0; i < 4; ++i) codes += std::to_string(GetKey()) + " ";
      ChildReport(codes);
      ConsoleClose();
    });
    ASSERT_EQ(child.Report(), "ready");
    child.Type("\x1b[25~\x1b[26~");  // F13, F14
    EXPECT_EQ(child.Report(), c.codes);
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A drawing the terminal refuses makes the console operation that drew it
// fail before it returns, so nothing the caller does next comes first.
ssize_t RefusedWrite(int, const void*, std::size_t) {
  errno = EIO;
  return -1;
}

TEST(TerminalConsole, FailedDrawingFailsItsOperation) {
  const struct {
    const char* name;
    void (*operation)();
  } cases[] = {
      {"text", [] { WriteText("y"); }},
      {"line", [] { WriteLine("y"); }},
      {"cursor move", [] { MoveCursor(10, 5); }},
      {"clear", [] { ClearScreen(); }},
      {"held text", [] {
         ConsoleHoldDrawing();
         WriteText("y");
         ConsoleDrawHeld();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild child([operation = c.operation] {
      if (!ConsoleInit()) _exit(3);
      ConsoleFailureAction = [](ErrorNumber error) {
        ChildReport("failed " + std::to_string(error));
        _exit(0);
      };
      WriteText("x");
      host_calls.write = RefusedWrite;
      operation();
      ChildReport("returned");
    });
    EXPECT_EQ(child.Report(), "failed 160");
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(TerminalConsole, CrashRestoresTheTerminal) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ChildReport("ready");
    GetKey();
    std::abort();
  });
  ASSERT_EQ(child.Report(), "ready");
  child.Type("a");
  const int status = child.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
  EXPECT_TRUE(child.SettingsRestored());
}

// A crash resets the colours, and ends the line only where the cursor is not
// at the start of one, so the shell's prompt gets a line of its own.
TEST(TerminalConsole, CrashEndsOnlyALineLeftUnfinished) {
  const struct {
    const char* name;
    void (*write)();
    const char* tail;
  } cases[] = {
      {"mid-line", [] { WriteText("mid"); }, "mid\x1b[0m\r\n"},
      {"line start", [] { WriteLine("whole"); }, "whole\r\n\x1b[0m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PtyChild child([write = c.write] {
      if (!ConsoleInit()) _exit(3);
      write();
      ChildReport("ready");
      GetKey();
      std::abort();
    });
    ASSERT_EQ(child.Report(), "ready");
    child.Type("a");
    const int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    EXPECT_TRUE(child.OutputContains(c.tail));
    child.OutputContains("(nothing more comes)", 300);
    EXPECT_TRUE(child.output().ends_with(c.tail)) << testing::PrintToString(child.output());
  }
}

// ---------------------------------------------------------------------------
// The terminal as a host may present it: full, paused, failing, gone. Each
// child swaps the seam's entries it needs; they stay swapped until it ends.

// Fills the terminal's output queue until it takes nothing more, as a
// terminal nobody reads ends up. The second round catches the room the
// terminal frees as it moves its queue along.
void FillTerminal() {
  const int fd = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  char block[4096];
  std::memset(block, 'f', sizeof block);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = sizeof block; n > 0; n /= 2) {
      while (write(fd, block, n) > 0) {
      }
    }
    usleep(20 * 1000);
  }
  close(fd);
}

// A long text that no terminal buffer holds at once.
std::string LongDrawing() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + " of a long drawing;";
  return text + "END";
}

int g_signal_after_full = 0;

// The terminal is full at the first write, and a signal comes in just as
// the write reports it; after that the terminal takes everything.
ssize_t FullOnceAsASignalComes(int fd, const void* data, std::size_t size) {
  static bool full_once = false;
  if (!full_once && isatty(fd)) {
    full_once = true;
    errno = EAGAIN;
    raise(g_signal_after_full);
    return -1;
  }
  return kHostDefaults.write(fd, data, size);
}

// A signal handled between a write that found the terminal full and the
// look at its reason leaves the reason alone: the write waits for room and
// arrives whole, no failure.
TEST(TerminalConsole, SignalAsAWriteFindsTheTerminalFullKeepsTheWriteGoing) {
  for (int sig : {SIGWINCH, SIGCONT}) {
    SCOPED_TRACE(strsignal(sig));
    g_signal_after_full = sig;
    PtyChild child([] {
      if (!TerminalOpen()) _exit(3);
      host_calls.write = FullOnceAsASignalComes;
      const bool ok = TerminalWrite("all of it");
      const int failure = TerminalTakeFailure();
      TerminalRestore();
      ChildReport(std::string(ok ? "written" : "dropped") + " failure " + std::to_string(failure));
    });
    EXPECT_EQ(child.Report(), "written failure 0");
    EXPECT_TRUE(child.OutputContains("all of it"));
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A crash just as the terminal goes away (its window closed) still ends the
// program by its signal: the colour reset it sends on the way finds no
// terminal and is given up.
TEST(TerminalConsole, CrashAsTheTerminalGoesAwayStillEnds) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    BreakAction = [] { std::abort(); };
    WriteText("mid");
    ChildReport("ready");
    GetKey();
    ChildReport("no break");
  });
  ASSERT_EQ(child.Report(), "ready");
  ASSERT_TRUE(child.OutputContains("mid"));
  child.Hangup();
  const std::optional<int> status = child.Wait(2000);
  ASSERT_TRUE(status.has_value()) << "still running 2 s after the hang-up";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;
}

int PipeRefused(int[2]) {
  errno = EMFILE;
  return -1;
}

// A terminal that takes nothing for a moment (a slow line, a client busy
// elsewhere) gets the whole drawing once it reads again, whether or not the
// host gave the self-pipe that wakes the waits.
TEST(TerminalConsole, TerminalThatPausesGetsTheWholeDrawing) {
  const std::string text = LongDrawing();
  for (bool wake_pipe : {true, false}) {
    SCOPED_TRACE(wake_pipe ? "with the self-pipe" : "without the self-pipe");
    PtyChild child([&text, wake_pipe] {
      if (!wake_pipe) host_calls.pipe = PipeRefused;
      if (!TerminalOpen()) _exit(3);
      ChildReport("writing");
      const bool ok = TerminalWrite(text);
      TerminalRestore();
      ChildReport(ok ? "written" : "dropped");
    });
    ASSERT_EQ(child.Report(), "writing");
    usleep(300 * 1000);  // nobody reads
    EXPECT_TRUE(child.OutputContains("END"));
    EXPECT_EQ(child.Report(), "written");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(child.output() == text) << child.output().size() << " bytes for " << text.size();
  }
}

// The quit key can reach the program as a byte (a line that sends no signal
// for it); the break it makes ends the run at once even when the terminal
// has stopped taking output, as a break signal does.
TEST(TerminalConsole, QuitKeyAsAByteEndsTheRunAtOnceOnAFrozenTerminal) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    BreakAction = [] {
      ChildReport("break");
      _exit(0);
    };
    WriteText("menu");  // drawn while the terminal still takes output
    FillTerminal();
    ChildReport("full");
    GetKey();
    ChildReport("no break");
  });
  ASSERT_EQ(child.Report(), "full");
  child.SignalKeysOff();
  const auto typed = std::chrono::steady_clock::now();
  child.Type("\x1c");
  EXPECT_EQ(child.Report(3000), "break");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed);
  EXPECT_LT(took.count(), 1000) << "the break waited for the frozen terminal";
  EXPECT_EQ(child.Wait(), 0);
}

int PollFails(pollfd*, nfds_t, int) {
  errno = EIO;
  return -1;
}

// A full terminal whose wait for room fails is a failed console write.
TEST(TerminalConsole, FailedWaitForRoomIsAWriteFault) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ConsoleFailureAction = [](ErrorNumber error) {
      ChildReport("failure " + std::to_string(error));
      _exit(0);
    };
    FillTerminal();
    host_calls.poll = PollFails;
    WriteText("x");
    ChildReport("no failure");
  });
  EXPECT_EQ(child.Report(), "failure 160");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(TerminalConsole, CloseLeavesTheCursorAndEndsTheLine) {
  PtyChild child([] {
    if (!ConsoleInit()) _exit(3);
    ClearScreen();
    MoveCursor(10, 3);
    WriteText("x");
    ConsoleClose();
    ConsoleFinalLineBreak(false);
    ChildReport("done");
  });
  EXPECT_EQ(child.Report(), "done");
  // The cursor already stands after the x: colours reset, then the line
  // break (its CR doubled by the terminal's restored output processing).
  EXPECT_TRUE(child.OutputContains("x\x1b[0m\r\r\n")) << testing::PrintToString(child.output());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_TRUE(child.SettingsRestored());
}

// At the end a runtime error's line goes to standard output: where that is
// this same terminal, the line itself leaves the cursor at a line start;
// anywhere else (a pipe, a file, another terminal) the console still ends
// its own last line.
TEST(TerminalConsole, FinalLineBreakUnlessStandardOutputEndedTheLine) {
  enum class Out { Terminal, Pipe, OtherTerminal };
  const struct {
    const char* name;
    Out out;
    const char* tail;  // the end of what the terminal shows
  } cases[] = {
      {"standard output on the terminal", Out::Terminal, "x\x1b[0mRuntime error\r\r\n"},
      {"standard output to a pipe", Out::Pipe, "x\x1b[0m\r\r\n"},
      {"standard output on another terminal", Out::OtherTerminal, "x\x1b[0m\r\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty other;
    int pipe_fds[2] = {-1, -1};
    int stdout_fd = kOnTerminal;
    if (c.out == Out::Pipe) {
      ASSERT_EQ(pipe(pipe_fds), 0);
      stdout_fd = pipe_fds[1];
    } else if (c.out == Out::OtherTerminal) {
      ASSERT_TRUE(OpenPty(other, 25, 80));
      stdout_fd = other.slave;
    }
    PtyChild child(
        [] {
          if (!ConsoleInit()) _exit(3);
          ClearScreen();
          MoveCursor(10, 3);
          WriteText("x");
          ConsoleClose();
          WriteStandardOutput("Runtime error\r\n");
          ConsoleFinalLineBreak(true);
          ChildReport("done");
        },
        stdout_fd);
    EXPECT_EQ(child.Report(), "done");
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(child.OutputContains(c.tail)) << testing::PrintToString(child.output());
    child.OutputContains("(nothing more comes)", 200);
    EXPECT_TRUE(child.output().ends_with(c.tail)) << testing::PrintToString(child.output());
    if (pipe_fds[0] >= 0) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    if (other.master >= 0) ClosePty(other);
  }
}

}  // namespace
