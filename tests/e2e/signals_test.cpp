// Signals and resizes while the program waits, as a sysop's session meets
// them: a kill, a hang-up, an interrupt, a window resized mid-dialogue.
#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kConfig = ConfigText("C:\\LORD");

RunOptions InModule(const HostFolder& host, int rows = 25, int cols = 80) {
  RunOptions o;
  o.program = host.installer;
  o.cwd = host.module;
  o.drives = {{'C', host.drive_root}};
  o.rows = rows;
  o.cols = cols;
  return o;
}

enum class Place { Menu, Prompt, MoreAfterUninstall };

// Brings a run to the place where it waits for a key.
void GoTo(Session& s, Place place) {
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  if (place == Place::Prompt) {
    s.Type("i");
    ASSERT_TRUE(s.WaitForText("Enter LORD Directory (ex. C:\\LORD):")) << s.Screen();
    s.Type("C:\\LO");  // half an answer typed
    ASSERT_TRUE(s.WaitForText("C:\\LO")) << s.Screen();
  } else if (place == Place::MoreAfterUninstall) {
    s.Type("u");
    ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
  }
  s.WaitQuiet();
}

TEST(Signals, EachEndsTheRunAsABreak) {
  struct Case { int sig; const char* name; } signals[] = {
      {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}};
  const Place places[] = {Place::Menu, Place::Prompt, Place::MoreAfterUninstall};
  int checked = 0;
  for (const Case& c : signals) {
    for (Place place : places) {
      SCOPED_TRACE(std::string(c.name) + " at place " + std::to_string(static_cast<int>(place)));
      TempDir dir;
      HostFolder host = MakeHostFolder(dir.path());
      const std::string list = std::string(kSampleList) + kEntry;
      WriteBytes(host.lord / "3RDPARTY.DAT", list);
      WriteBytes(host.module / "KELMOOR.CFG", kConfig);
      const std::string news = *ReadBytes(host.lord / "LOGNOW.TXT");

      Session s(InModule(host));
      ASSERT_NO_FATAL_FAILURE(GoTo(s, place));
      const auto [row, col] = s.Cursor();
      s.Signal(c.sig);
      EXPECT_EQ(s.WaitExit(), 255);
      EXPECT_TRUE(s.TerminalSettingsRestored());
      EXPECT_EQ(s.Stdout(), "");
      // The break notice stands at the cursor, and nothing else moved.
      EXPECT_EQ(s.Row(row).substr(col - 1, 2), "^C") << s.Screen();
      EXPECT_TRUE(s.Row(row + 1).empty()) << s.Screen();
      EXPECT_EQ(s.Row(6), kMenuText);
      EXPECT_EQ(ReadBytes(host.lord / "LOGNOW.TXT"), news);
      if (place == Place::MoreAfterUninstall) {
        // A complete uninstall: the clean-up still acts after the break.
        EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), std::string(kSampleList));
        EXPECT_FALSE(fs::exists(host.module)) << "module folder left";
      } else {
        EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), list);
        EXPECT_TRUE(fs::exists(host.installer));
        EXPECT_EQ(ReadBytes(host.module / "KELMOOR.CFG"), std::string(kConfig));
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 12);
}

// A fatal signal sent from outside (a sysop's kill -SEGV, a watchdog's
// abort) ends the run by that same signal, as the shell and any supervisor
// expect, after the terminal is put back.
TEST(Signals, FatalSignalsEndTheRunByTheSignal) {
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    HostFolder host = MakeHostFolder(dir.path());
    const std::string list = *ReadBytes(host.lord / "3RDPARTY.DAT");
    Session s(InModule(host));
    ASSERT_NO_FATAL_FAILURE(GoTo(s, Place::Menu));
    s.Signal(sig);
    EXPECT_EQ(s.WaitExit(2000), 128 + sig);
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), list);
  }
}

// Rows 1..n of the screen as text.
std::string Rows(Session& s, int first, int last) {
  std::string text;
  for (int r = first; r <= last; ++r) text += s.Row(r) + "\n";
  return text;
}

TEST(Signals, ResizeMidDialogueRedrawsTheSameScreen) {
  TempDir dir;
  HostFolder host = MakeHostFolder(dir.path());
  Session s(InModule(host));
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.Type("i");
  ASSERT_TRUE(s.WaitForText("Enter LORD Directory (ex. C:\\LORD):")) << s.Screen();
  s.Type("C:\\LORD\r");
  ASSERT_TRUE(s.WaitForText("Enter your first name (Sysop):")) << s.Screen();
  s.Type("Fir");
  s.WaitQuiet();
  const std::string before = Rows(s, 1, 25);
  const auto cursor = s.Cursor();

  // Larger: the same 25 rows at the top-left, the rest blank.
  s.Resize(30, 100);
  s.WaitQuiet();
  EXPECT_EQ(Rows(s, 1, 25), before);
  EXPECT_EQ(Rows(s, 26, 30), "\n\n\n\n\n");
  EXPECT_EQ(s.Cursor(), cursor);
  EXPECT_EQ(s.Cell(1, 20).fg, 12);

  // Smaller, while typing goes on: the top rows, since the cursor is above row 24.
  s.Resize(24, 80);
  s.Type("st\r");
  ASSERT_TRUE(s.WaitForText("Enter your last name (Sysop):")) << s.Screen();
  s.WaitQuiet();
  EXPECT_EQ(s.Row(1), std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation");
  EXPECT_EQ(s.Row(13), "Enter your first name (Sysop): First");
  EXPECT_EQ(s.Cell(13, 32).fg, 11);

  // Back to 80x25 and on to the end: files as after any install.
  s.Resize(25, 80);
  s.Type("Last\rExample BBS\rDOORSYS\r");
  ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
  s.WaitQuiet();
  EXPECT_EQ(s.Row(13), "Enter your first name (Sysop): First");
  EXPECT_EQ(s.Row(18), "Setup will now create the IGM...");
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(ReadBytes(host.module / "KELMOOR.CFG"), std::string(kConfig));
  EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), std::string(kSampleList) + kEntry);
}

// A resize signal that leaves the size as drawn sends nothing; a resize
// does, and so does a stop and continue, after which the shell may have
// written over the screen.
TEST(Signals, OnlyAChangedSizeOrAContinueRedraws) {
  TempDir dir;
  HostFolder host = MakeHostFolder(dir.path());
  Session s(InModule(host));
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.WaitQuiet();
  const std::string menu = Rows(s, 1, 25);
  std::size_t sent = s.RawOutput().size();

  s.Signal(SIGWINCH);
  s.WaitQuiet(300);
  EXPECT_EQ(s.RawOutput().size(), sent) << "bytes after a resize to the same size";

  s.Resize(30, 100);
  EXPECT_TRUE(s.WaitForOutputBeyond(sent)) << "no redraw after a resize";
  s.WaitQuiet();
  s.Resize(25, 80);
  s.WaitQuiet();
  EXPECT_EQ(Rows(s, 1, 25), menu);
  sent = s.RawOutput().size();

  s.Signal(SIGSTOP);
  s.Signal(SIGCONT);
  // A loaded machine may take its time to run the stopped program again.
  EXPECT_TRUE(s.WaitForOutputBeyond(sent)) << "no redraw after a continue";
  s.WaitQuiet();
  EXPECT_EQ(Rows(s, 1, 25), menu);

  s.Type("q");
  EXPECT_EQ(s.WaitExit(), 0);
}


// A terminal that stops reading (a frozen connection, a paused client): the
// program's output backs up until the terminal's buffer is full, and a
// signal must still end the run at once, with the terminal's settings put
// back.
TEST(Signals, EndTheRunAtOnceWhenNobodyReadsTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    HostFolder host = MakeHostFolder(dir.path());
    Session s(InModule(host));
    ASSERT_NO_FATAL_FAILURE(GoTo(s, Place::Menu));
    // Each new size makes the program draw the whole screen again.
    // The terminal's own buffers hold some 64 KB beyond what it counts as
    // unread; a few hundred screens fill them whatever their size.
    for (int i = 0; i < 400; ++i) {
      s.ResizeUnread(i % 2 == 0 ? 24 : 25, i % 3 == 0 ? 80 : 81);
      usleep(2000);
    }
    const int backed_up = s.UnreadOutput();
    ASSERT_GT(backed_up, 0);
    const auto signalled = std::chrono::steady_clock::now();
    s.Signal(sig);
    const std::optional<int> code = s.WaitExitUnread(3000);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - signalled);
    ASSERT_TRUE(code.has_value()) << "still running 3 s after the signal";
    EXPECT_EQ(*code, 255);
    EXPECT_LT(took.count(), 100000) << took.count() << " us";
    EXPECT_TRUE(s.TerminalSettingsRestored());
    std::cout << "stalled terminal: " << backed_up << " bytes unread, exit " << took.count() << " us after signal "
              << sig << "\n";
  }
}

}  // namespace

namespace {

// Without the self-pipe that wakes the key wait (the host gave no pipe, or
// would not make it non-blocking), a resize still redraws, keys still come
// through and a signal still ends the run at once.
struct NoWakePipe {
  const char* name;
  const char* call;
  int n;
  const char* error;
};

void PrintTo(const NoWakePipe& c, std::ostream* os) { *os << c.name; }

class WithoutWakePipe : public ::testing::TestWithParam<NoWakePipe> {};

TEST_P(WithoutWakePipe, SignalsStillEndTheRun) {
  const NoWakePipe& c = GetParam();
  TempDir tmp;
  const HostFolder host = MakeHostFolder(tmp.path());
  RunOptions o = InModule(host);
  o.env = {std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY, std::string("KM_FAULT_CALL=") + c.call,
           "KM_FAULT_N=" + std::to_string(c.n), std::string("KM_FAULT_ERRNO=") + c.error,
           "ASAN_OPTIONS=verify_asan_link_order=0"};
  Session s(o);
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.Resize(30, 100);
  s.Type("i");
  ASSERT_TRUE(s.WaitForText("Enter LORD Directory (ex. C:\\LORD):", 2000)) << s.Screen();
  const auto signalled = std::chrono::steady_clock::now();
  s.Signal(SIGTERM);
  EXPECT_EQ(s.WaitExit(2000), 255);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_LT(took.count(), 500);
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_TRUE(s.Stdout().empty()) << s.Stdout();
}

INSTANTIATE_TEST_SUITE_P(Host, WithoutWakePipe,
                         ::testing::Values(NoWakePipe{"NoPipe", "pipe", 1, "EMFILE"},
                                           NoWakePipe{"BlockingPipe", "fcntl", 3, "EINVAL"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
