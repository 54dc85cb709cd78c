// The harness checked against small shell programs, independent of kmsetup.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "support/system_folders.h"

namespace fs = std::filesystem;

namespace {

// Standard output goes to a pipe unless the caller changes that, so scripts that draw redirect to
// /dev/tty themselves.
RunOptions Shell(const std::string& script, int rows = 25, int cols = 80) {
  RunOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  o.rows = rows;
  o.cols = cols;
  return o;
}

TEST(HarnessScreen, ColoursTextAndCursorReadBack) {
  // Every PC colour as the program sends it, one cell each, then a block
  // glyph in the default colour and a cursor move.
  constexpr int kPcToSgr[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  // Clears the screen and moves to the top left, so that colour n lands in column n + 1 of row 1.
  std::string script = "exec >/dev/tty; printf '\\033[2J\\033[H";
  for (int pc = 0; pc < 16; ++pc) script += "\\033[" + std::to_string(kPcToSgr[pc]) + "m" + "x";
  // The octal bytes are U+2588 in UTF-8, drawn in the default colour on SGR 44, which is PC colour
  // 1. "3;5H" puts the Z in row 3, column 5, and leaves the cursor in column 6. The sleep keeps
  // the program alive for the check of Running.
  script += "\\033[39;44m\\342\\226\\210\\033[0m\\033[3;5HZ'; exec sleep 5";
  Session s(Shell(script));
  // Z is sent last, so once it shows, row 1 is complete.
  ASSERT_TRUE(s.WaitForRowText(3, "Z"));
  s.WaitQuiet();
  for (int pc = 0; pc < 16; ++pc) {
    ScreenCell c = s.Cell(1, pc + 1);
    EXPECT_EQ(c.text, "x") << pc;
    EXPECT_EQ(c.fg, pc) << "column " << pc + 1;
    EXPECT_EQ(c.bg, -1) << pc;
  }
  ScreenCell block = s.Cell(1, 17);
  EXPECT_EQ(block.text, "\u2588");
  EXPECT_EQ(block.fg, -1);
  EXPECT_EQ(block.bg, 1);
  EXPECT_EQ(s.Cell(1, 18).text, "");
  EXPECT_EQ(s.Row(1), std::string(16, 'x') + "\u2588");
  EXPECT_EQ(s.Row(3), "    Z");
  EXPECT_EQ(s.Cursor(), std::make_pair(3, 6));
  EXPECT_EQ(s.Row(2), "");
  EXPECT_TRUE(s.Running());
}

// The shell runs its trap between commands, so the loop sleeps in short steps to answer the resize
// soon. The trap prints the new size below "ready", in row 3.
TEST(HarnessScreen, SizeIsReportedAndResizeSignalsTheProgram) {
  Session s(Shell(
      "exec >/dev/tty; trap 'stty size' WINCH; stty size; echo ready; "
      "while :; do sleep 0.02; done",
      24, 80));
  ASSERT_TRUE(s.WaitForText("ready"));
  EXPECT_EQ(s.Row(1), "24 80");
  // 24 rows are joined by 23 newlines: one after the size and 22 after "ready".
  EXPECT_EQ(s.Screen(), "24 80\nready" + std::string(22, '\n'));
  s.Resize(30, 100);
  EXPECT_TRUE(s.WaitForRowText(3, "30 100"));
  EXPECT_EQ(s.Row(30), "");
}

TEST(HarnessStreams, StdoutStderrAndTerminalAreSeparate) {
  Session s(Shell("echo out; echo err >&2; echo tty > /dev/tty; printf '\\a\\a' > /dev/tty"));
  // WaitExit drains before it reports the end, so the checks below see complete streams.
  ASSERT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Stdout(), "out\n");
  EXPECT_EQ(s.Stderr(), "err\n");
  EXPECT_EQ(s.Screen().find("out"), std::string::npos);
  EXPECT_EQ(s.Row(1), "tty");
  EXPECT_EQ(s.RawOutput(), "tty\r\n\a\a");  // ONLCR of the cooked terminal
  EXPECT_EQ(s.BellCount(), 2);
}

TEST(HarnessStreams, StdoutCanGoToTheTerminal) {
  RunOptions o = Shell("echo out; [ -t 1 ] && echo is-tty");
  o.stdout_to_terminal = true;
  Session s(o);
  ASSERT_EQ(s.WaitExit(), 0);
  // With standard output on the terminal there is no pipe to collect from, and the text appears on
  // the screen instead.
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_EQ(s.Row(1), "out");
  EXPECT_EQ(s.Row(2), "is-tty");
}

TEST(HarnessStreams, EnvironmentIsCleanWithDrivesAndExtras) {
  // Set in the test process to show that the child does not inherit it.
  setenv("KM_HARNESS_LEAK", "1", 1);
  TempDir t;
  RunOptions o = Shell("env | sort");
  o.cwd = t.path();
  o.drives = {{'C', t.path() / "c"}, {'d', t.path() / "d"}};
  // TERM is also among the harness's own settings, so this checks that an extra replaces it and
  // does not stand beside it.
  o.env = {"EXTRA=yes", "TERM=dumb"};
  Session s(o);
  ASSERT_EQ(s.WaitExit(), 0);
  unsetenv("KM_HARNESS_LEAK");
  std::string env = s.Stdout();
  EXPECT_EQ(env.find("KM_HARNESS_LEAK"), std::string::npos);
  // The newlines on both sides demand a whole line; HOME sorts earlier, so there is a line before
  // it. The letter's case is kept, as the 'd' below shows.
  EXPECT_NE(env.find("\nKMSETUP_DRIVE_C=" + (t.path() / "c").string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nKMSETUP_DRIVE_d=" + (t.path() / "d").string() + "\n"), std::string::npos) << env;
  // EXTRA can sort to the very first line, so no newline is asked for in front of it.
  EXPECT_NE(env.find("EXTRA=yes\n"), std::string::npos) << env;
  EXPECT_NE(env.find("TERM=dumb\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("TERM=xterm-256color"), std::string::npos) << env;
}

TEST(HarnessInput, TypedBytesReachTheProgram) {
  // Cooked: echoed, CR turned into NL. Raw: the bytes as typed, no echo.
  Session s(Shell(
      "exec >/dev/tty; read line; echo \"got $line\"; saved=$(stty -g); stty raw -echo; printf 'raw>'; "
      "x=$(head -c 3 | od -An -tx1); stty \"$saved\"; echo \"$x\""));
  // Needs no wait: the terminal holds the line until the shell reads it, and its cooked mode turns
  // the CR into the newline that ends it.
  s.Type("hello\r");
  ASSERT_TRUE(s.WaitForRowText(2, "got hello"));
  EXPECT_EQ(s.Row(1), "hello");
  // Raw mode must be in force before the next bytes are typed, or the CR would be changed and the
  // text echoed.
  ASSERT_TRUE(s.WaitForText("raw>"));
  s.Type("a\rb");
  ASSERT_EQ(s.WaitExit(), 0);
  // head stops after exactly three bytes, so 0d shows that the CR came through unchanged. od puts
  // a blank before each byte, which separates them from the prompt.
  EXPECT_EQ(s.Row(3), "raw> 61 0d 62");
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

// A drive on the machine's devices, kernel files or settings is refused,
// however it is named; a folder below the scratch folder is not.
TEST(HarnessDrives, ADriveOnTheMachinesOwnFoldersIsRefusedHoweverItIsNamed) {
  TempDir t;
  const StandInFolders m(t.path());
  const fs::path here = fs::canonical(t.path());
  fs::create_directories(here / "own" / "deep");
  fs::create_directories(m.dev / "shm" / "mine");
  fs::create_directory_symlink(m.dev, here / "devices");
  // The path names the settings folder but leads to its parent, so a check by name alone would
  // refuse it wrongly.
  fs::create_directory_symlink(m.etc / "..", here / "above-etc");
  // Leads through the kernel's folder back to the test's own. The table expects a refusal, so the
  // way there counts and not just where it ends.
  fs::create_directory_symlink(here / "own", m.proc / "self" / "cwd");
  const std::string dev = m.dev.string(), proc = m.proc.string(), sys = m.sys.string(), etc = m.etc.string();
  // Each case gives the settings and the folder the message must name.
  const struct {
    const char* what;
    std::vector<std::string> env;
    std::string folder;  // "" where the run may go ahead
  } cases[] = {
      {"the devices", {"KMSETUP_DRIVE_C=" + dev}, dev},
      {"the devices with a slash", {"KMSETUP_DRIVE_F=" + dev + "/"}, dev},
      {"a folder below the devices", {"KMSETUP_DRIVE_C=" + here.string(), "KMSETUP_DRIVE_D=" + dev + "/pts"}, dev},
      {"the scratch folder itself", {"KMSETUP_DRIVE_C=" + dev + "/shm"}, dev},
      {"the kernel's files", {"KMSETUP_DRIVE_C=" + proc}, proc},
      {"the test's own folder through the kernel's", {"KMSETUP_DRIVE_C=" + proc + "/self/cwd"}, proc},
      {"below the system's", {"KMSETUP_DRIVE_C=" + sys + "/kernel"}, sys},
      {"the settings", {"KMSETUP_DRIVE_C=" + etc}, etc},
      {"the settings through ..", {"KMSETUP_DRIVE_C=" + (here / "own" / ".." / "machine" / "etc").string()}, etc},
      {"a link to the devices", {"KMSETUP_DRIVE_C=" + (here / "devices").string()}, dev},
      {"below a link to the devices", {"KMSETUP_DRIVE_C=" + (here / "devices" / "pts").string()}, dev},
      {"a relative path to the devices", {"KMSETUP_DRIVE_C=machine/dev"}, dev},
      {"a setting in lower case", {"KMSETUP_DRIVE_C=" + here.string(), "KMSETUP_DRIVE_s=" + sys}, sys},
      {"the test's own folders",
       {"KMSETUP_DRIVE_C=" + (here / "own").string(), "KMSETUP_DRIVE_D=" + (here / "own" / "deep").string()},
       ""},
      {"a folder below the scratch folder", {"KMSETUP_DRIVE_D=" + dev + "/shm/mine"}, ""},
      {"a link that leads above the settings", {"KMSETUP_DRIVE_C=" + (here / "above-etc").string()}, ""},
      {"a folder that is not there", {"KMSETUP_DRIVE_C=" + (here / "missing").string()}, ""},
      {"another setting", {"PATH=" + dev}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // here is the base for the relative case, "machine/dev".
    const std::string why = DrivesOntoSystemFolders(c.env, here);
    if (c.folder.empty()) {
      EXPECT_EQ(why, "");
    } else {
      // The comma closes the name, so a message about a longer path below the folder does not
      // match.
      EXPECT_NE(why.find("maps a drive onto the machine's own " + c.folder + ","), std::string::npos) << why;
    }
  }
}

// A drive the check refuses fails the test before the program starts; the
// refused folder is a stand-in, so the refused run could harm nothing even
// if it started.
TEST(HarnessDrives, ARefusedDriveFailsTheTestAndStartsNothing) {
  TempDir t;
  const StandInFolders m(t.path());
  // The script does nothing but create this file, so its presence tells whether the program ran.
  const fs::path marker = t.path() / "started";
  const fs::path stand_in = m.etc;
  fs::create_directories(stand_in / "below");
  fs::create_directories(t.path() / "own");
  fs::create_directory_symlink(stand_in, t.path() / "link");
  const struct {
    const char* what;
    std::vector<std::pair<char, fs::path>> drives;
    bool refused;
  } cases[] = {
      {"the folder", {{'C', stand_in}}, true},
      {"a folder below it, beside one of the test's own", {{'C', t.path() / "own"}, {'D', stand_in / "below"}}, true},
      {"a link to it", {{'C', t.path() / "link"}}, true},
      {"the test's own folder", {{'C', t.path() / "own"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A marker left by an earlier case would decide this one.
    fs::remove(marker);
    RunOptions o = Shell("touch '" + marker.string() + "'");
    o.cwd = t.path();
    o.drives = c.drives;
    if (c.refused) {
      // Declared outside the macro so that the value outlives the block in which the session
      // lives.
      std::optional<int> exit_code;
      // Passes if the block raises exactly one non-fatal failure containing the text; the macro
      // catches it, so this test does not fail by it.
      EXPECT_NONFATAL_FAILURE(
          {
            Session s(o);
            exit_code = s.WaitExit();
          },
          "maps a drive onto the machine's own " + stand_in.string() + ",");
      // The code Launch sets when it starts nothing; WaitExit returns it without waiting.
      EXPECT_EQ(exit_code, 127);
      EXPECT_FALSE(fs::exists(marker)) << "the program was started";
    } else {
      Session s(o);
      EXPECT_EQ(s.WaitExit(), 0);
      EXPECT_TRUE(fs::exists(marker));
    }
  }
}

struct EndCase {
  const char* script;
  int code;
};

// 255 is the largest code an exit status can carry. In the last case the shell signals itself, so
// SIGTERM (15) is expected as 143.
TEST(HarnessExit, ExitCodesAndSignals) {
  const EndCase cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM},
  };
  for (const EndCase& c : cases) {
    Session s(Shell(c.script));
    EXPECT_EQ(s.WaitExit(), c.code) << c.script;
    EXPECT_FALSE(s.Running());
  }
}

TEST(HarnessExit, TimeoutSignalAndInterruptKey) {
  // exec puts sleep in the shell's place, so the pid the session knows is the one that must die.
  Session waiting(Shell("exec sleep 5"));
  // A timeout leaves the process alone, which the next lines rely on.
  EXPECT_EQ(waiting.WaitExit(100), std::nullopt);
  EXPECT_TRUE(waiting.Running());
  waiting.Signal(SIGKILL);
  EXPECT_EQ(waiting.WaitExit(), 128 + SIGKILL);

  // Ctrl-C reaches the foreground process group of the session.
  Session interrupted(Shell("echo go >/dev/tty; exec sleep 5"));
  // Seeing "go" proves that the program is up before the key is sent.
  ASSERT_TRUE(interrupted.WaitForText("go"));
  // The terminal turns this byte into SIGINT by its own settings; the program reads nothing.
  // SIGINT is 2, so 130 is expected.
  interrupted.Type("\x03");
  EXPECT_EQ(interrupted.WaitExit(), 128 + SIGINT);
}

// The settings are compared after the program has ended. "intr ^X" changes a control character and
// no mode flag, so both have to be part of the comparison; the last case changes several and puts
// them back.
TEST(HarnessTerminal, SettingsComparison) {
  const struct {
    const char* script;
    bool restored;
  } cases[] = {
      {"true", true},
      {"stty raw -echo", false},
      {"stty -isig", false},
      {"stty intr ^X", false},
      {"saved=$(stty -g); stty raw -echo -isig; stty \"$saved\"", true},
  };
  for (const auto& c : cases) {
    Session s(Shell(c.script));
    ASSERT_EQ(s.WaitExit(), 0) << c.script;
    EXPECT_EQ(s.TerminalSettingsRestored(), c.restored) << c.script;
  }
}

TEST(HarnessFiles, BytesRoundTripAndTempDirCleansUp) {
  fs::path kept;
  {
    TempDir t;
    kept = t.path();
    ASSERT_TRUE(fs::is_directory(kept));
    // The length is given because the text holds a NUL, at which a plain C string would stop after
    // one byte. CR LF, 0x1a and 0xff would show any text conversion.
    const std::string bytes("A\0B\r\n\x1a\xff", 7);
    WriteBytes(t.path() / "f.bin", bytes);
    EXPECT_EQ(ReadBytes(t.path() / "f.bin"), bytes);
    EXPECT_EQ(ReadBytes(t.path() / "missing"), std::nullopt);
    EXPECT_EQ(ReadBytes(t.path()), std::nullopt);
    fs::create_directories(t.path() / "ro" / "deep");
    WriteBytes(t.path() / "ro" / "deep" / "locked", "x");
    // Without write permission on its folder an ordinary user cannot delete a file, so the
    // clean-up works just because the destructor first gives the permissions back.
    chmod((t.path() / "ro" / "deep" / "locked").c_str(), 0444);
    chmod((t.path() / "ro" / "deep").c_str(), 0555);
    chmod((t.path() / "ro").c_str(), 0555);
  }
  EXPECT_FALSE(fs::exists(kept));
}

// Checks the folder tree that MakeHostFolder builds: the paths it returns, the installer as an
// executable copy of the program under test, and the files beside it.
TEST(HarnessFiles, HostFolderLayout) {
  TempDir t;
  HostFolder h = MakeHostFolder(t.path());
  EXPECT_EQ(h.lord, t.path() / "LORD");
  EXPECT_EQ(h.module, t.path() / "LORD" / "KELMOOR");
  EXPECT_EQ(h.installer, h.module / "KMSETUP.EXE");
  EXPECT_EQ(ReadBytes(h.installer), ReadBytes(KmsetupBinary()));
  EXPECT_EQ(fs::status(h.installer).permissions() & fs::perms::all, fs::perms(0755));
  for (const char* name : {"KELMOOR.EXE", "KELMOOR.DOC", "BARPLYR.DAT", "LOCCHAT.TXT"})
    EXPECT_TRUE(fs::is_regular_file(h.module / name)) << name;
  EXPECT_EQ(ReadBytes(h.lord / "LOGNOW.TXT"), kSampleNews);

  // The list: pairs of an entry line ending in " *" and a "`@" name line, all CR LF.
  std::string list = ReadBytes(h.lord / "3RDPARTY.DAT").value();
  // The split below drops whatever follows the last CR LF, so a missing line end has to be caught
  // here.
  ASSERT_TRUE(list.ends_with("\r\n"));
  std::vector<std::string> lines;
  // For "a\r\nb\r\n" the ends are at 1 and 4 and the next starts at 3 and 6; then nothing is found
  // and the loop stops.
  for (size_t at = 0, end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(list.substr(at, end - at));
  // Stops the test on another count, as the loop reads lines in pairs and would run past an odd
  // end.
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_TRUE(lines[i].ends_with(".EXE *")) << lines[i];
    EXPECT_TRUE(lines[i + 1].starts_with("`@")) << lines[i + 1];
  }
  // Finds a lone CR or LF, which the split at the pair leaves inside a line.
  for (const std::string& line : lines) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);

  // The folder names are used in the case given, while the installer's own name stays in capitals.
  HostFolder lower = MakeHostFolder(t.path() / "other", "lord", "kelmoor");
  EXPECT_EQ(lower.installer, t.path() / "other" / "lord" / "kelmoor" / "KMSETUP.EXE");
  EXPECT_TRUE(fs::is_regular_file(lower.installer));
}

}  // namespace
