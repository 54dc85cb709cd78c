// The scripted install and uninstall against the interactive ones: the same
// host folders, the one run in a pseudo-terminal with keys typed, the other
// from a command line with no terminal at all (a session of its own,
// standard input from /dev/null), and the host trees compared byte for byte
// after each run. Then what only the command line has: its forms, and the
// bad options and answers that must touch nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "e2e/host_tree.h"
#include "support/pty.h"
#include "support/system_folders.h"

namespace fs = std::filesystem;

namespace {

// A handled failure tells a script apart from success by this code. The interactive run of the
// same failure ends with 0, so code that compares the two runs goes through Outcome or folds 66 to
// 0 first, as ExpectPairsAlike does.
constexpr int kHandledFailure = 66;
// The code of a refused command line. The tests that expect it also demand an unchanged host tree,
// since options and answers must be checked before the first host file is touched.
constexpr int kUsage = 64;

// An absolute path, because it is started as the program of a detached run. The tests that need it
// assert that it exists first, so a machine without it fails with a hint and not with an odd exit
// code.
const char* const kStrace = "/usr/bin/strace";
// The two lines an install into C:\LORD puts in the module list: the program's line, then the name
// line. A case with another host directory has to build its own entry text, because the directory
// is part of the first line.
const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kNameLine = "`@Kelmoor Restaurant & Tavern";
// A runtime error's whole line: a three-digit number and a segment:offset address in capital hex
// digits. It ends in CR LF, while the other lines of a scripted run's output are split at LF.
// ExpectAlike uses it with regex_match, so nothing may stand before or after it.
const std::regex kRuntimeError("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

// ---- Runs without a terminal -------------------------------------------------

struct Finished {
  int code = -1;  // exit code, 128+signal when killed
  std::string out, err;
};

// Starts `program` as a script runner does (no controlling terminal,
// standard input from /dev/null) with C: mapped on `drive_c`; the
// descriptors named in `closed` (0, 1, 2) it gets closed.
Finished RunDetached(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                     const fs::path& drive_c, std::initializer_list<int> closed = {}) {
  // A detached run starts from the same ingredients as a Session: program, folder and drive map.
  // Only C: is mapped, which is what makes D:\LORD an invalid drive in the tables below.
  RunOptions o;
  o.program = program;
  o.args = args;
  o.cwd = cwd;
  o.drives = {{'C', drive_c}};
  // The leading :: picks the harness's function, which has the same name as this one.
  const DetachedRun run = ::RunDetached(o, closed);
  // A run that did not end is recorded as a failed expectation, not a stop, and goes on as exit
  // code 137 (128 + 9 for SIGKILL). None of the outcomes in the tables has that number, so the
  // later comparisons fail too instead of passing by chance.
  EXPECT_TRUE(run.exit_code.has_value()) << program << " did not end";
  return Finished{run.exit_code.value_or(128 + SIGKILL), run.out, run.err};
}

// ---- Host trees -------------------------------------------------------------

// Every entry under the drive root with its permission bits.
using Tree = HostTree;

// The keys are paths relative to the root, a folder's with a slash at its end. ExpectLogOfChanges
// depends on both: it looks up a file as "LORD/3RDPARTY.DAT" and a folder as "LORD/KELMOOR/".
Tree Snapshot(const fs::path& root) { return SnapshotTree(root, true); }

// ---- The cases ----------------------------------------------------------------

// How a run ends: the interactive exit code is 0 for both Done and Handled,
// the scripted one 66 for Handled; a runtime error ends both with its number.
enum class End { Done, Handled, Error };

// The expected end of a case, turned into an exit code for each way of running it. {End::Error, 2}
// gives 2 both ways, {End::Handled} gives 0 interactively and 66 scripted, and the default gives 0
// for both. The number counts only with End::Error. The constructor is not explicit, so the tables
// can write these as plain braces.
struct Outcome {
  Outcome(End e = End::Done, int number = 0) : end(e), error(number) {}
  End end;
  int error;
  int Interactive() const { return end == End::Error ? error : 0; }
  int Scripted() const { return end == End::Error ? error : end == End::Handled ? kHandledFailure : 0; }
};

// The install's five answers, UTF-8 as typed.
using Answers = std::vector<std::string>;
// The order is that of the prompts in kPrompts and of the options in InstallArgs; both work by
// position. Most rows vary just the directory, which is why it is the one parameter.
Answers Sysop(const std::string& dir) { return {dir, "First", "Last", "Example BBS", "DOORSYS"}; }

// One row of a table. The arrange function runs once for each Host built from the case, often
// twice in a test, so it must depend on nothing but the folder it is given: both hosts have to
// start out equal. The lord and module names are those on disk, and may differ in letter case from
// what is typed; "." puts the host game at the drive root.
struct Case {
  Case(std::string n, std::function<void(const HostFolder&)> a = nullptr, Answers typed = Sysop("C:\\LORD"),
       Outcome o = {}, std::string lord_name = "LORD", std::string module_name = "KELMOOR",
       std::string installer_name = "KMSETUP.EXE")
      : name(std::move(n)), arrange(std::move(a)), answers(std::move(typed)), outcome(o),
        lord(std::move(lord_name)), module(std::move(module_name)), installer(std::move(installer_name)) {}
  std::string name;
  std::function<void(const HostFolder&)> arrange;  // may be empty
  Answers answers;
  Outcome outcome;
  std::string lord, module;
  std::string installer;  // the name the installer is started under
};

void Rename(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

// The cases of the install's end-to-end tables.
std::vector<Case> InstallCases() {
  // Apart from the exit codes, the rows hold inputs and no expected files: the interactive run
  // supplies what the scripted one must match. In the accented BBS name the literal is split after
  // \x91, because the "a" of the next piece would otherwise be read as one more hex digit of the
  // escape.
  std::vector<Case> cases = {
      {"normal", nullptr, Sysop("C:\\LORD"), {}},
      {"trailing backslash", nullptr, Sysop("C:\\LORD\\"), {}},
      {"lower case against folders and files in other cases",
       [](const HostFolder& h) {
         // The files get mixed-case names on disk while the typed directory is all lower case. The
         // run can succeed only if each part of a DOS path is matched to the host's name without
         // regard to case.
         Rename(h.lord / "3RDPARTY.DAT", h.lord / "3rdParty.dat");
         Rename(h.lord / "LOGNOW.TXT", h.lord / "LogNow.txt");
       },
       {"c:\\lord", "  Ann ", "", "Caf\xc3\xa9 \xc3\x91" "and\xc3\xba", " "}, {}, "Lord", "KelMoor"},
      {"drive root", nullptr, {"C:\\", "_B`@Sys", "Op_", "Root `2BBS", "_"}, {}, "."},
      {"empty answer, started below the drive root", nullptr, Sysop(""), {}, "."},
      {"a 126-character BBS name", nullptr,
       {"C:\\LORD", "First", "Last", std::string(120, 'n') + "\xc3\xa9\xc3\xa9xyzw", "DOORSYS"}, {}},
      {"second install over the first", [](const HostFolder& h) {
         // What an earlier install leaves: a configuration with another sysop's name and the entry
         // already in the list. The case shows what both ways do with a file to overwrite and an
         // entry that is there before.
         WriteBytes(h.module / "KELMOOR.CFG", ConfigText("C:\\LORD", "Old", "Name"));
         WriteBytes(h.lord / "3RDPARTY.DAT", std::string(kSampleList) + kEntry);
       }, Sysop("C:\\LORD"), {}},
      {"module list missing", [](const HostFolder& h) { fs::remove(h.lord / "3RDPARTY.DAT"); },
       Sysop("C:\\LORD"), {End::Error, 2}},
      {"news file missing", [](const HostFolder& h) { fs::remove(h.lord / "LOGNOW.TXT"); },
       Sysop("C:\\LORD"), {End::Error, 2}},
      {"read-only configuration",
       [](const HostFolder& h) {
         // The file is written before its mode is taken down to 0444; in the other order this
         // setup step could be refused itself. The install must then end with runtime error 5 both
         // ways.
         WriteBytes(h.module / "KELMOOR.CFG", "C:\\OLD\r\n");
         fs::permissions(h.module / "KELMOOR.CFG", fs::perms(0444));
       },
       Sysop("C:\\LORD"), {End::Error, 5}},
  };
  // Five ways a directory cannot be entered: missing, missing below the module folder, a file in
  // its place, and a path on a drive that is not mapped, with and without a folder. All are
  // handled failures, so the install test also demands that the host tree is unchanged.
  for (const char* dir : {"C:\\NOSUCH", "C:\\LORD\\KELMOOR\\NOSUCH", "C:\\LORD\\3RDPARTY.DAT", "D:\\LORD", "D:"})
    cases.push_back({std::string("cannot be entered: ") + dir, nullptr, Sysop(dir), {End::Handled}});
  // OTHER gets a list and a news file but no KELMOOR folder below it. The missing module folder is
  // then the one thing wrong with C:\OTHER, so a failure there cannot come from a missing host
  // file.
  auto other = [](const HostFolder& h) {
    fs::create_directory(h.drive_root / "OTHER");
    WriteBytes(h.drive_root / "OTHER" / "3RDPARTY.DAT", kSampleList);
    WriteBytes(h.drive_root / "OTHER" / "LOGNOW.TXT", kSampleNews);
  };
  // Each of these directories can be entered but has no module folder in the place the installer
  // looks. The empty answer fails here and succeeds in the earlier case with the host game at the
  // drive root; what differs is where the module folder lies.
  for (const char* dir : {"C:\\OTHER", "C:\\LORD\\KELMOOR", "", ".."})
    cases.push_back({std::string("no module folder: \"") + dir + "\"", other, Sysop(dir), {End::Handled}});
  const std::string last = "`@Briarwood Stables";
  // Variants of how a DOS text can end, where Ctrl-Z (0x1a) is the end mark. In the last two the
  // mark sits on either side of a 128-byte limit: 1 for the mark, 125 dashes and 2 for CR LF make
  // 128 bytes from the mark to the end, and one more dash makes 129.
  const std::pair<const char*, std::string> ends[] = {
      {"line end, then Ctrl-Z", last + "\r\n\x1a"},
      {"Ctrl-Z with old text and a second mark after it", last + "\r\n\x1a" "old\r\n\x1a"},
      {"no line end", last},
      {"no line end, then Ctrl-Z", last + "\x1a"},
      {"empty", ""},
      {"Ctrl-Z 128 bytes before the end", last + "\r\n\x1a" + std::string(125, '-') + "\r\n"},
      {"Ctrl-Z 129 bytes before the end", last + "\r\n\x1a" + std::string(126, '-') + "\r\n"},
  };
  for (const auto& [name, bytes] : ends) {
    // The lambda is called long after this function and its table are gone, so it must own the
    // bytes; a reference into the table would dangle.
    const std::string b = bytes;
    cases.push_back({std::string("host files: ") + name,
                     [b](const HostFolder& h) {
                       // The same bytes go into both host files, so one case covers the list,
                       // which is replaced, and the news file, which is appended to.
                       WriteBytes(h.lord / "3RDPARTY.DAT", b);
                       WriteBytes(h.lord / "LOGNOW.TXT", b);
                     },
                     Sysop("C:\\LORD"), {}});
  }
  return cases;
}

// The host folder as an install leaves it, with `list` as its module list.
std::function<void(const HostFolder&)> Installed(const std::string& list,
                                                 const std::string& config = ConfigText("C:\\LORD"),
                                                 std::function<void(const HostFolder&)> more = nullptr) {
  // Captured by value, since the returned function outlives the arguments. The extra step runs
  // last, so it can remove or replace the list and configuration just written. LOGNOW.TXT stays as
  // the host folder was made, without the announcement an install would add.
  return [=](const HostFolder& h) {
    WriteBytes(h.lord / "3RDPARTY.DAT", list);
    WriteBytes(h.module / "KELMOOR.CFG", config);
    if (more) more(h);
  };
}

// The cases of the uninstall's end-to-end tables.
std::vector<Case> UninstallCases() {
  // Entries of two other modules, each a program line and a name line. They stand before, after
  // and between the module's own entries, so taking out a line too many or too few shows in the
  // tree comparison.
  const std::string a = "C:\\LORD\\BRIARWD\\BRIARWD.EXE *\r\n`@Briarwood Stables\r\n";
  const std::string b = "C:\\LORD\\SALTMRSH\\SALTMRSH.EXE *\r\n`@The Saltmarsh Docks\r\n";
  // Kept without its line end, because several cases differ in what follows it: CR LF, nothing, a
  // blank or an X.
  const std::string entry_line = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
  // Two different long lines, the second with another last character, so that a cut, split or
  // swapped line changes the bytes of the file.
  const std::string long1(300, 'x'), long2 = std::string(299, 'y') + "z";
  const std::pair<const char*, std::string> lists[] = {
      {"the last two lines", a + b + kEntry},
      {"twice in a row", a + kEntry + kEntry},
      {"in the middle", a + kEntry + b},
      {"at the start", kEntry + a},
      {"the entry line last, without a name line", a + entry_line + "\r\n"},
      {"the entry line last, without a line end", a + entry_line},
      {"the line after it goes whatever it holds", entry_line + "\r\n" + b + a},
      {"an entry line as the name line of another", entry_line + "\r\n" + kEntry + a},
      {"changed letter case", a + "C:\\LORD\\KELMOOR\\kelmoor.exe *\r\n" + kNameLine + "\r\n"},
      {"a trailing blank", a + entry_line + " \r\n" + kNameLine + "\r\n"},
      {"a leading blank", " " + kEntry},
      {"the entry line as the start of a longer line", entry_line + "X\r\n" + kNameLine + "\r\n"},
      {"the name line alone stays", a + kNameLine + "\r\n"},
      {"an empty list", ""},
      {"empty lines stay", "\r\n\r\n" + kEntry + "\r\n"},
      {"no line end at the end", a + "C:\\DOORS\\LAST.EXE *"},
      {"a Ctrl-Z ends the list", a + kEntry + "\x1a" + b},
      {"a Ctrl-Z inside a line", a + "C:\\DOORS\\X\x1a.EXE *\r\n" + b},
      {"a lone CR ends a line, a lone LF does not", "one\rtwo\nthree\r\n" + kEntry},
      {"lines of 300 characters whole", long1 + "\r\n" + kEntry + long2 + "\r\n" + long1},
      {"bytes above 127 unchanged", "C:\\LORD\\\x8e\xe1\\X.EXE *\r\n`@\x80\xff\r\n" + kEntry},
  };
  std::vector<Case> cases;
  // These cases keep the constructor's defaults: they end in success and carry the usual sysop
  // answers. The uninstall asks for none, but the install-then-uninstall test runs this table too
  // and types them.
  for (const auto& [name, list] : lists) cases.push_back({std::string("list: ") + name, Installed(list)});
  const std::string installed = std::string(kSampleList) + kEntry;
  // Starts from a complete install and then damages or changes one thing, so each case differs
  // from a normal uninstall in that point alone.
  auto with = [&](std::function<void(const HostFolder&)> more) { return Installed(installed, ConfigText("C:\\LORD"), more); };
  const Outcome handled{End::Handled};
  const Answers sysop = Sysop("C:\\LORD");
  const std::vector<Case> more = {
      {"KELMOOR.CFG missing", with([](const HostFolder& h) { fs::remove(h.module / "KELMOOR.CFG"); }), sysop, handled},
      {"KELMOOR.CFG a folder",
       with([](const HostFolder& h) {
         // A folder under the configuration's name: the name is found, yet there is no text to
         // read. It must end like a missing file, as a handled failure that leaves the host as it
         // was.
         fs::remove(h.module / "KELMOOR.CFG");
         fs::create_directory(h.module / "KELMOOR.CFG");
       }),
       sysop, handled},
      {"KELMOOR.CFG empty", with([](const HostFolder& h) { WriteBytes(h.module / "KELMOOR.CFG", ""); }), sysop, handled},
      {"3RDPARTY.DAT missing", with([](const HostFolder& h) { fs::remove(h.lord / "3RDPARTY.DAT"); }), sysop, handled},
      {"3RDPARTY.DAT a folder",
       with([](const HostFolder& h) {
         fs::remove(h.lord / "3RDPARTY.DAT");
         fs::create_directory(h.lord / "3RDPARTY.DAT");
       }),
       sysop, handled},
      {"KELMOOR.CFG names another folder",
       with([](const HostFolder& h) { WriteBytes(h.module / "KELMOOR.CFG", ConfigText("C:\\GAMES\\LORD")); }), sysop,
       handled},
      {"empty first configuration line",
       Installed(installed, ConfigText(""),
                 [](const HostFolder& h) {
                   // With an empty first line in the configuration the host directory is the drive
                   // root: the list is \3RDPARTY.DAT and the entry line begins with a bare
                   // backslash. Both are put there, next to another module's entry, which is not
                   // the uninstall's to remove.
                   WriteBytes(h.drive_root / "3RDPARTY.DAT",
                              "\\KELMOOR\\KELMOOR.EXE *\r\n`@Kelmoor Restaurant & Tavern\r\nC:\\DOORS\\X.EXE *\r\n`@Other\r\n");
                   fs::create_directory(h.drive_root / "KELMOOR");
                 })},
      {"some module files missing, a folder named like one", with([](const HostFolder& h) {
         // The expected outcome is plain success: a module file that is already gone, or a folder
         // that has taken its name, must not stop the uninstall.
         fs::remove(h.module / "KELMOOR.DOC");
         fs::remove(h.module / "LOCCHAT.TXT");
         fs::remove(h.module / "BARPLYR.DAT");
         fs::create_directory(h.module / "BARPLYR.DAT");
       })},
      {"a leftover TEMP.FIL", with([](const HostFolder& h) { WriteBytes(h.module / "TEMP.FIL", "old run\r\n" + kEntry); })},
      {"one more file: the folder stays",
       with([](const HostFolder& h) { WriteBytes(h.module / "README.TXT", "sysop's notes\r\n"); })},
      {"the installer under another name",
       with([](const HostFolder& h) { Rename(h.installer, h.module / "SETUP.EXE"); }), sysop, {}, "LORD", "KELMOOR",
       "SETUP.EXE"},
      {"list kept under its host name and mode", with([](const HostFolder& h) {
         // The list has a lower-case name and mode 0640 when the uninstall rewrites it. A rewrite
         // that made a new file under the DOS name or with a default mode would leave a different
         // tree.
         Rename(h.lord / "3RDPARTY.DAT", h.lord / "3rdparty.dat");
         fs::permissions(h.lord / "3rdparty.dat", fs::perms(0640));
       })},
      {"read-only module file", with([](const HostFolder& h) { fs::permissions(h.module / "KELMOOR.EXE", fs::perms(0444)); }),
       sysop, {End::Error, 5}},
      {"read-only installer", with([](const HostFolder& h) { fs::permissions(h.installer, fs::perms(0555)); }), sysop,
       {End::Error, 5}},
      {"read-only list", with([](const HostFolder& h) { fs::permissions(h.lord / "3RDPARTY.DAT", fs::perms(0444)); }), sysop,
       {End::Error, 5}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// ---- One host folder, run either way -------------------------------------------

struct Host {
  // The order of the members matters: they are initialised as declared, and the host folder is
  // built under the temporary directory's path. The temporary directory is also destroyed last.
  TempDir temp;
  HostFolder folder;
  fs::path program;
  explicit Host(const Case& c) : folder(MakeHostFolder(temp.path(), c.lord, c.module)) {
    if (c.arrange) c.arrange(folder);
    // This is only a path, so it may be set after the arrange function has renamed the installer.
    // A case that renames it must give the same new name as its installer field, or there is
    // nothing to start.
    program = folder.module / c.installer;
  }
  Tree Now() const { return Snapshot(temp.path()); }
  // The same program, start folder and drive map as Scripted uses below. Any difference between
  // the two runs then comes from the way the installer is driven, not from where it was started.
  RunOptions Options() const {
    RunOptions o;
    o.program = program;
    o.cwd = folder.module;
    o.drives = {{'C', temp.path()}};
    return o;
  }
  Finished Scripted(const std::vector<std::string>& args, std::initializer_list<int> closed = {}) const {
    return RunDetached(program, args, folder.module, temp.path(), closed);
  }
};

// The common form both kinds of run are brought into before they are compared. The interactive
// functions fill it from the terminal, FromScripted from standard output; the log stays empty for
// an interactive run.
struct Seen {
  int code = -1;
  std::vector<std::string> lines;  // what the screen showed below the menu
  std::vector<std::string> log;    // a scripted run's log after the screen's text
  std::string stdout_text;         // after the lines: the runtime-error line, if any
  std::string err;                 // standard error
};

// A terminal gives a row for every position down to 25, a pipe just the lines that were printed.
// Both sides drop the empty ones at the end; otherwise the same text would compare as different.
void DropTrailingBlankLines(std::vector<std::string>& lines) {
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

// Waits until the screen holds one of `texts`; "" once the program ended.
std::string WaitForAny(Session& s, const std::vector<std::string>& texts) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Lets the screen settle before it is read, so that a half-drawn prompt is less often
    // searched.
    s.WaitQuiet(25, 500);
    const std::string screen = s.Screen();
    // The texts are tried in the order given, so when more than one is on the screen the first in
    // the list wins. Callers put the prompt they hope for before "<MORE>".
    for (const std::string& t : texts)
      if (screen.find(t) != std::string::npos) return t;
    // Asked after the screen was searched, so text that a program printed just before it ended is
    // still found.
    if (!s.Running()) return "";
  }
  // A timeout is a test failure but returns "" like an ended program, so the callers stop typing
  // and collect what there is; the raw output is printed for whoever has to find out why.
  ADD_FAILURE() << "waiting for the dialogue\n" << s.Screen() << ::testing::PrintToString(s.RawOutput());
  return "";
}

// Prompt i belongs to answer i. The last one is only the tail of its prompt, which runs over two
// lines, "Enter BBS Type (DOORSYS, ..." and "WWIV, ... PCB14):"; the tail appears when the whole
// question has been written.
const char* const kPrompts[] = {"Enter LORD Directory (ex. C:\\LORD):", "Enter your first name (Sysop):",
                                "Enter your last name (Sysop):", "Enter name of BBS:", "PCB14):"};

// The screen of an interactive run: the rows below the menu, as plain lines.
void TakeScreen(Session& s, Seen& run) {
  run.lines.clear();
  // Rows count from 1. The menu line is on row 6 and the cursor waits on row 8, so the dialogue
  // starts there; 25 is the last row of the default terminal.
  for (int row = 8; row <= 25; ++row) run.lines.push_back(s.Row(row));
  DropTrailingBlankLines(run.lines);
}

// The screen is taken at the MORE pause, where there is one, since the line
// break for the shell's prompt may scroll it after the end.
void EndRun(Session& s, Seen& run, const char* key) {
  if (WaitForAny(s, {"<MORE>"}) == "<MORE>") {
    TakeScreen(s, run);
    s.Type(key);
    // If the program does not end, the code becomes -1, which no outcome in the tables expects, so
    // the comparison fails instead of reading an empty value.
    run.code = s.WaitExit().value_or(-1);
  } else {
    run.code = s.WaitExit().value_or(-1);
    TakeScreen(s, run);
  }
  EXPECT_TRUE(s.TerminalSettingsRestored());
  run.stdout_text = s.Stdout();
  run.err = s.Stderr();
}

// Key I and the answers, each typed once its prompt shows; a key at the MORE pause.
Seen InteractiveInstall(const Host& h, const Answers& answers) {
  Seen run;
  Session s(h.Options());
  EXPECT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.Type("i");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // A case that fails part way shows the pause, or ends, before the next prompt. The loop then
    // stops and leaves the remaining answers untyped; typing them anyway could feed the MORE pause
    // too early.
    const std::string got = WaitForAny(s, {kPrompts[i], "<MORE>"});
    if (got != kPrompts[i]) break;
    s.Type(answers[i] + "\r");
  }
  EndRun(s, run, " ");
  return run;
}

Seen InteractiveUninstall(const Host& h) {
  Seen run;
  Session s(h.Options());
  EXPECT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  // The uninstall asks no questions, so this key leads straight to the pause or, with a runtime
  // error, to the end. EndRun handles both.
  s.Type("u");
  EndRun(s, run, "x");
  return run;
}

std::vector<std::string> InstallArgs(const Answers& a) {
  // EXPECT_EQ reports a wrong count but does not leave the function. The next line does, with a
  // bare "install", so that the answers are not read past their end. An empty answer is passed as
  // an empty argument of its own and still counts as given.
  EXPECT_EQ(a.size(), 5u);
  if (a.size() != 5) return {"install"};
  return {"install", "--lord-dir", a[0], "--sysop-first", a[1], "--sysop-last", a[2], "--bbs-name", a[3],
          "--bbs-type", a[4]};
}

// A scripted run's standard output as lines, the runtime-error line apart.
Seen FromScripted(const Finished& f) {
  Seen run;
  // Standard output is taken apart from the end: first a closing runtime-error line, then the log,
  // and what is left is the text the interactive run shows on its screen.
  run.code = f.code;
  run.err = f.err;
  EXPECT_EQ(f.out.find('\x1b'), std::string::npos) << "no escape sequence on standard output";
  std::string text = f.out;
  std::smatch m;
  if (std::regex_search(text, m, std::regex("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$"))) {
    // The match refers to characters inside the text, so the line is copied out before the erase
    // that changes them.
    run.stdout_text = m.str();
    text.erase(static_cast<std::size_t>(m.position()));
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << ::testing::PrintToString(text);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    run.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // The log's lines follow the screen's, each a file's line or, in a dry
  // run, a line it would add or remove.
  std::size_t log_start = run.lines.size();
  // Walks back from the last line for as long as the lines look like log lines. For a plain
  // install it passes the done line and the three changed files, and stops at the "<MORE>" line,
  // which starts with blanks. Searching from the front would not do, because a screen line could
  // begin with one of the same marks.
  while (log_start > 0) {
    const std::string& line = run.lines[log_start - 1];
    if (!line.starts_with("kmsetup: ") && !line.starts_with("+") && !line.starts_with("-")) break;
    --log_start;
  }
  // Copied before the lines are cut back, since the resize destroys them. Trailing blank lines are
  // dropped last, because they stand at the end only once the log is gone.
  run.log.assign(run.lines.begin() + static_cast<long>(log_start), run.lines.end());
  run.lines.resize(log_start);
  DropTrailingBlankLines(run.lines);
  return run;
}

// ---- The log of changes ---------------------------------------------------------

// `text` with the drive root's host path written as "<root>".
std::string RootAsText(std::string text, const fs::path& root) {
  // The canonical path has its symbolic links resolved. Where the temporary directory is reached
  // through a link, the name in the installer's output and the name used by the test would
  // otherwise not match.
  const std::string path = fs::canonical(root).string();
  // Replaces every occurrence. The search starts at the front again each time, and it ends because
  // "<root>" cannot contain an absolute path.
  for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "<root>");
  return text;
}

struct LogLine {
  std::string verb, dos, host;
};

// "kmsetup: VERB DOS-PATH (HOST-PATH)"; a dry run's verbs start with "would".
std::optional<LogLine> ParseLogLine(const std::string& line) {
  // Compiled once, as the function runs for each line of each log. The host path must begin with a
  // slash. A done line has no path in brackets, so it yields nothing, and callers take it off the
  // log before they parse the rest.
  static const std::regex kLine(
      "kmsetup: ((?:would )?(?:make|append to|replace|delete|remove the folder|made|appended to|replaced|deleted|"
      "removed the folder)) (.+) \\((/.+)\\)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return std::nullopt;
  return LogLine{m[1], m[2], m[3]};
}

std::string Upper(std::string s) {
  // The cast matters for bytes above 127: toupper is undefined for a negative value, which a
  // signed char would give.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The log of a real scripted run under the drive root `root`: one line for
// each host file that changed from `before` to `after`, saying how, with its
// DOS path and host path, and the done line last when the run was done.
void ExpectLogOfChanges(const std::vector<std::string>& log, const Tree& before, const Tree& after,
                        const fs::path& root, const std::string& mode, bool done) {
  // The slash at the end does two jobs: a neighbouring folder whose name merely starts the same
  // way is not accepted, and the rest of the path comes out without a leading slash, as the tree's
  // keys are.
  const std::string prefix = fs::canonical(root).string() + "/";
  std::set<std::string> named;
  std::size_t files = log.size();
  if (done) {
    // Stops here on an empty log, because the next line reads its last element. The done line is
    // then left out of the count, since it names no file.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "kmsetup: " + mode + " done");
    --files;
  }
  for (std::size_t i = 0; i < files; ++i) {
    const std::optional<LogLine> l = ParseLogLine(log[i]);
    ASSERT_TRUE(l.has_value()) << log[i];
    ASSERT_TRUE(l->host.starts_with(prefix)) << log[i];
    const std::string rel = l->host.substr(prefix.size());
    std::string dos = "C:\\" + rel;
    // Rebuilds the DOS path from the host path: <root>/LORD/3RDPARTY.DAT becomes LORD/3RDPARTY.DAT
    // and then C:\LORD\3RDPARTY.DAT. The two are compared in upper case, because on disk the file
    // may be called 3rdparty.dat.
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_EQ(Upper(l->dos), Upper(dos)) << log[i];
    // One line for each file, even if the run wrote it more than once; a second line for the same
    // name fails here.
    EXPECT_TRUE(named.insert(rel).second) << "named twice: " << log[i];
    // Both are false for a folder, whose key ends in a slash. That is why the branch for a removed
    // folder looks up the name with the slash added.
    const bool was = before.contains(rel), is = after.contains(rel);
    if (l->verb == "made") {
      EXPECT_TRUE(!was && is) << log[i];
    } else if (l->verb == "deleted") {
      EXPECT_TRUE(was && !is) << log[i];
    } else if (l->verb == "appended to") {
      EXPECT_TRUE(was && is && before.at(rel) != after.at(rel)) << log[i];
    } else if (l->verb == "replaced") {
      // Unlike "appended to", this does not ask for different content: a file can be written anew
      // with the same bytes.
      EXPECT_TRUE(was && is) << log[i];
    } else if (l->verb == "removed the folder") {
      EXPECT_TRUE(before.contains(rel + "/") && !after.contains(rel + "/")) << log[i];
    } else {
      // Reached by a "would" verb, which the parser accepts because dry runs share it. A real run
      // must not print one.
      ADD_FAILURE() << "not a real run's line: " << log[i];
    }
  }
  // Every file that changed is named.
  for (const auto& [path, bytes] : before) {
    // The log names a folder without the slash at its end, so it is taken off before the lookup.
    const std::string name = path.ends_with("/") ? path.substr(0, path.size() - 1) : path;
    auto it = after.find(path);
    if (it == after.end() || it->second != bytes) {
      EXPECT_TRUE(named.contains(name)) << "not in the log: " << path;
    }
  }
  // The loop above goes through the old tree and cannot see files that did not exist then; this
  // one finds those.
  for (const auto& [path, bytes] : after) {
    if (!before.contains(path)) {
      EXPECT_TRUE(named.contains(path)) << "not in the log: " << path;
    }
  }
}

// The log of the sample's uninstall, the drive root written as "<root>".
std::string SampleUninstallLog() {
  // The order is part of what is tested: the list first, then the module's files with the
  // installer itself last, and the folder once it is empty. The closing done line is left out,
  // because a run stopped by a signal prints this log without it.
  std::string log = "kmsetup: replaced C:\\LORD\\3RDPARTY.DAT (<root>/LORD/3RDPARTY.DAT)\n";
  for (const char* name : {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG", "LOCCHAT.TXT", "KMSETUP.EXE"})
    log += "kmsetup: deleted C:\\LORD\\KELMOOR\\" + std::string(name) + " (<root>/LORD/KELMOOR/" + name + ")\n";
  return log + "kmsetup: removed the folder C:\\LORD\\KELMOOR (<root>/LORD/KELMOOR)\n";
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  // Joined into one string, two screens that differ are reported by the test library as a
  // line-by-line difference.
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The two runs ended alike, showed the same text and left the same trees;
// a handled failure's line on standard error is the scripted run's own.
void ExpectAlike(const Seen& interactive, const Seen& scripted, const Outcome& outcome, const Host& a,
                 const Host& b) {
  // The same outcome is asked for in its two forms, so a handled failure passes with 0 here and 66
  // in the next line, while a runtime error must give its own number in both.
  EXPECT_EQ(interactive.code, outcome.Interactive());
  EXPECT_EQ(scripted.code, outcome.Scripted());
  EXPECT_EQ(Joined(scripted.lines), Joined(interactive.lines));
  EXPECT_TRUE(interactive.log.empty());
  EXPECT_EQ(scripted.stdout_text, interactive.stdout_text);
  // This is the one case where standard error may differ: the scripted run explains itself in a
  // single line, the interactive one has said it on the screen. For success and runtime errors the
  // two must be equal.
  if (outcome.end == End::Handled) {
    EXPECT_TRUE(std::regex_match(scripted.err, std::regex("kmsetup: (un)?install: [^\n]+\n"))) << scripted.err;
    EXPECT_EQ(interactive.err, "");
  } else {
    EXPECT_EQ(scripted.err, interactive.err);
  }
  if (outcome.end == End::Error) {
    EXPECT_TRUE(std::regex_match(scripted.stdout_text, kRuntimeError));
  }
  // The last and strictest check: the hosts are compared as whole trees, so a stray temporary file
  // or a changed mode fails the case even if all the text agreed.
  EXPECT_EQ(TreeDiff(b.Now(), a.Now()), "");
}

// ---- Both ways ------------------------------------------------------------------

TEST(ScriptedAgainstInteractive, InstallTable) {
  for (const Case& c : InstallCases()) {
    SCOPED_TRACE("install: " + c.name);
    // Each way of running gets a host of its own, built from the same case, since the first run
    // changes its files.
    Host a(c), b(c);
    // If the two hosts did not start out equal, a difference afterwards would prove nothing. It
    // also allows the snapshot of the first host to serve as the "before" of the second.
    ASSERT_EQ(TreeDiff(b.Now(), a.Now()), "");
    const Tree before = a.Now();
    const Seen interactive = InteractiveInstall(a, c.answers);
    const Finished f = b.Scripted(InstallArgs(c.answers));
    const Seen scripted = FromScripted(f);
    ExpectAlike(interactive, scripted, c.outcome, a, b);
    ExpectLogOfChanges(scripted.log, before, b.Now(), b.temp.path(), "install", c.outcome.end == End::Done);
    if (c.outcome.end == End::Handled) {
      // A handled failure stops before the first change. ExpectAlike shows that the two trees are
      // equal, and this that neither has moved from its start.
      EXPECT_EQ(TreeDiff(b.Now(), before), "");
    }
  }
}

TEST(ScriptedAgainstInteractive, UninstallTable) {
  for (const Case& c : UninstallCases()) {
    // The same steps as for the install, but the case's answers play no part, as the uninstall
    // takes its directory from the configuration file.
    SCOPED_TRACE("uninstall: " + c.name);
    Host a(c), b(c);
    const Tree before = a.Now();
    const Seen interactive = InteractiveUninstall(a);
    const Finished f = b.Scripted({"uninstall"});
    const Seen scripted = FromScripted(f);
    ExpectAlike(interactive, scripted, c.outcome, a, b);
    ExpectLogOfChanges(scripted.log, before, b.Now(), b.temp.path(), "uninstall", c.outcome.end == End::Done);
    if (c.outcome.end == End::Handled) {
      EXPECT_EQ(TreeDiff(b.Now(), before), "");
    }
  }
}

// Install then uninstall: the scripted pair leaves what the interactive
// pair leaves, after each step.
void ExpectPairsAlike(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host a(c), b(c);
    const Seen i1 = InteractiveInstall(a, c.answers);
    const Seen s1 = FromScripted(b.Scripted(InstallArgs(c.answers)));
    // The case's own outcome is not used here: it describes one run on the arranged host, and
    // after an install the uninstall may well end differently. So the scripted code is held
    // against the interactive one, with 66 counted as 0.
    EXPECT_EQ(s1.code == kHandledFailure ? 0 : s1.code, i1.code);
    // Stops if the installs already differ; otherwise the uninstalls would start from different
    // files and report the same difference again.
    ASSERT_EQ(TreeDiff(b.Now(), a.Now()), "") << "after the install";
    const Seen i2 = InteractiveUninstall(a);
    const Seen s2 = FromScripted(b.Scripted({"uninstall"}));
    EXPECT_EQ(s2.code == kHandledFailure ? 0 : s2.code, i2.code);
    EXPECT_EQ(Joined(s2.lines), Joined(i2.lines));
    EXPECT_EQ(TreeDiff(b.Now(), a.Now()), "") << "after the uninstall";
  }
}

TEST(ScriptedAgainstInteractive, InstallThenUninstallOnTheInstallTable) { ExpectPairsAlike(InstallCases()); }

// Here the install runs over hosts that are arranged as installed, some of them with files
// missing, read-only or replaced by folders.
TEST(ScriptedAgainstInteractive, InstallThenUninstallOnTheUninstallTable) { ExpectPairsAlike(UninstallCases()); }

// ---- What a script sees ---------------------------------------------------------

TEST(Scripted, RunsWithoutATerminal) {
  // The runner gives no terminal: the shell cannot open one, and the
  // interactive installer refuses to start.
  Case c{"plain"};
  Host h(c);
  // Opening /dev/tty fails when a process has no controlling terminal. This checks the test's own
  // footing, that the runner really gives none, before the results below are read as those of a
  // script.
  EXPECT_NE(RunDetached("/bin/sh", {"-c", "exec 3<>/dev/tty"}, h.folder.module, h.temp.path()).code, 0);
  const Finished interactive = h.Scripted({});
  EXPECT_EQ(interactive.code, 1);
  EXPECT_EQ(interactive.err, "kmsetup: needs a terminal to run in\n");

  // The expected text is the full dialogue with each answer printed behind its prompt, where the
  // terminal would have echoed the typing. "<MORE>" is printed as well, but the run does not wait
  // for a key.
  const Finished f = h.Scripted(InstallArgs({"C:\\LORD", "Ann", "Lee", "Example BBS", "DOORSYS"}));
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(RootAsText(f.out, h.temp.path()),
            "\n\nEnter LORD Directory (ex. C:\\LORD): C:\\LORD\n"
            "\n\n"
            "Enter your first name (Sysop): Ann\n"
            "Enter your last name (Sysop): Lee\n"
            "Enter name of BBS: Example BBS\n"
            "Enter BBS Type (DOORSYS, PCB15, RBBS, QUICK, SPITFIRE, 2AM, TRIBBS,\n"
            "WWIV, PHOENIX, DORINFO1, PCB14): DOORSYS\n"
            "Setup will now create the IGM...\n"
            "\n"
            "The Kelmoor Restaurant & Tavern is free for every sysop to run;\n"
            "share it freely, but pass its files on unchanged.\n"
            "Questions and reports: the Kelmoor module team, through your BBS network.\n"
            "Released in December 2026.\n" +
                std::string(36, ' ') + "<MORE>\n" +
                // The log: what changed on the host, and that it is done.
                "kmsetup: made C:\\LORD\\KELMOOR\\KELMOOR.CFG (<root>/LORD/KELMOOR/KELMOOR.CFG)\n"
                "kmsetup: replaced C:\\LORD\\3RDPARTY.DAT (<root>/LORD/3RDPARTY.DAT)\n"
                "kmsetup: appended to C:\\LORD\\LOGNOW.TXT (<root>/LORD/LOGNOW.TXT)\n"
                "kmsetup: install done\n");
  EXPECT_EQ(ReadBytes(h.folder.module / "KELMOOR.CFG"), ConfigText("C:\\LORD", "Ann", "Lee"));

  const Finished u = h.Scripted({"uninstall"});
  EXPECT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(u.err, "");
  EXPECT_EQ(RootAsText(u.out, h.temp.path()),
            "\n\nDone, although, I can't imagine why you would want it so...\n" + std::string(36, ' ') + "<MORE>\n" +
                SampleUninstallLog() + "kmsetup: uninstall done\n");
  // The installer's own file lies in this folder, so the running program has removed itself; on
  // Linux a file can be unlinked while it is being executed. The list is then back to its bytes
  // from before the install.
  EXPECT_FALSE(fs::exists(h.folder.module));
  EXPECT_EQ(ReadBytes(h.folder.lord / "3RDPARTY.DAT"), kSampleList);
}

// A runner that closes the standard streams (a cron line with <&- >&- 2>&-)
// gets the same files and exit codes: the text that has nowhere to go is
// dropped, and no file opened in a stream's place receives it.
TEST(Scripted, ClosedStandardStreamsChangeNothingButWhatIsShown) {
  const std::vector<std::string> answers = InstallArgs({"C:\\LORD", "Ann", "Lee", "Example BBS", "DOORSYS"});
  // One stream at a time and then all three. A newly opened file gets the lowest free descriptor
  // number, so with 1 closed a host file could become descriptor 1 and collect the program's text;
  // the byte comparisons below would show it.
  for (const std::initializer_list<int>& closed :
       {std::initializer_list<int>{1}, std::initializer_list<int>{2}, std::initializer_list<int>{0, 1, 2}}) {
    std::string which;
    for (int fd : closed) which += std::to_string(fd) + " ";
    SCOPED_TRACE("closed: " + which);
    Case c{"plain"};
    Host h(c);
    const Tree before = h.Now();
    // With standard error closed the message cannot be seen, so the exit code and the untouched
    // tree are all there is to check.
    EXPECT_EQ(h.Scripted({"install", "--bogus", "x"}, closed).code, 64);
    EXPECT_EQ(TreeDiff(h.Now(), before), "");

    EXPECT_EQ(h.Scripted(answers, closed).code, 0);
    EXPECT_EQ(ReadBytes(h.folder.module / "KELMOOR.CFG"), ConfigText("C:\\LORD", "Ann", "Lee"));
    EXPECT_EQ(ReadBytes(h.folder.lord / "3RDPARTY.DAT"), std::string(kSampleList) + kEntry);
    EXPECT_EQ(ReadBytes(h.folder.lord / "LOGNOW.TXT"), std::string(kSampleNews) + kAnnouncementText);

    // A runtime error: its line and reason go nowhere, its exit code stays.
    const std::string news = std::string(kSampleNews) + kAnnouncementText;
    // Without its news file the install ends with runtime error 2, the same number as in the
    // install table. The file is put back, announcement included, before the uninstall.
    fs::remove(h.folder.lord / "LOGNOW.TXT");
    EXPECT_EQ(h.Scripted(answers, closed).code, 2);
    WriteBytes(h.folder.lord / "LOGNOW.TXT", news);

    EXPECT_EQ(h.Scripted({"uninstall"}, closed).code, 0);
    EXPECT_FALSE(fs::exists(h.folder.module));
    // Whatever the failed second install did to the list, the uninstall must bring it back to the
    // sample. The news file, on the other hand, keeps its announcement.
    EXPECT_EQ(ReadBytes(h.folder.lord / "3RDPARTY.DAT"), kSampleList);
    EXPECT_EQ(ReadBytes(h.folder.lord / "LOGNOW.TXT"), news);
  }
}

TEST(Scripted, OptionFormsAndAnswersFilesAgree) {
  const Answers answers = {"C:\\LORD", "  Ann ", "", "Caf\xc3\xa9 \"Grill\"", "DOORSYS"};
  const Case c{"plain"};
  // The reference host: it is installed once with separate option words, and each other form must
  // then print the same text and leave the same tree.
  Host want(c);
  const Finished first = want.Scripted(InstallArgs(answers));
  ASSERT_EQ(first.code, 0) << first.err;
  // The typed é is two bytes in UTF-8, C3 A9, and is stored as the single byte 82, its code page
  // 437 code. The blanks around the first name and the empty last name are kept as given.
  ASSERT_EQ(ReadBytes(want.folder.module / "KELMOOR.CFG"),
            ConfigText("C:\\LORD", "  Ann ", "", "Caf\x82 \"Grill\"", "DOORSYS"));
  TempDir files;
  struct Form {
    const char* name;
    std::string file;  // an answers file, when not empty
    std::vector<std::string> args;
  } forms[] = {
      {"--name=value",
       "",
       {"install", "--lord-dir=C:\\LORD", "--sysop-first=  Ann ", "--sysop-last=", "--bbs-name=Caf\xc3\xa9 \"Grill\"",
        "--bbs-type=DOORSYS"}},
      {"options in another order", "",
       {"install", "--bbs-type", "DOORSYS", "--sysop-last", "", "--bbs-name", "Caf\xc3\xa9 \"Grill\"", "--lord-dir",
        "C:\\LORD", "--sysop-first", "  Ann "}},
      {"an answers file",
       "# answers for the Kelmoor module\n"
       "lord-dir = C:\\LORD\n"
       "sysop-first = \"  Ann \"\n"
       "\n"
       "sysop-last =\n"
       "  bbs-name\t=  \"Caf\xc3\xa9 \"Grill\"\"  \n"
       "bbs-type=DOORSYS\n",
       {"install", "--answers", "@FILE"}},
      {"an answers file with a byte-order mark and CR LF lines",
       "\xef\xbb\xbflord-dir = C:\\LORD\r\nsysop-first = \"  Ann \"\r\nsysop-last = \r\nbbs-name = Caf\xc3\xa9 "
       "\"Grill\"\r\nbbs-type = DOORSYS",
       {"install", "--answers", "@FILE"}},
      {"an answers file and options", "lord-dir = C:\\LORD\nbbs-type = DOORSYS\n",
       {"install", "--sysop-first", "  Ann ", "--answers=@FILE", "--sysop-last=", "--bbs-name", "Caf\xc3\xa9 \"Grill\""}},
  };
  int n = 0;
  for (Form& form : forms) {
    SCOPED_TRACE(form.name);
    Host h(c);
    if (!form.file.empty()) {
      const fs::path file = files.path() / ("answers" + std::to_string(++n));
      WriteBytes(file, form.file);
      // The path of an answers file is known only now, so the table writes @FILE in its place.
      // Searching within the argument covers both "--answers", "@FILE" and "--answers=@FILE".
      for (std::string& arg : form.args)
        if (const std::size_t at = arg.find("@FILE"); at != std::string::npos) arg.replace(at, 5, file.string());
    }
    const Finished f = h.Scripted(form.args);
    EXPECT_EQ(f.code, 0) << f.err;
    EXPECT_EQ(f.err, "");
    // The two hosts lie in different temporary directories, so the outputs can be equal only after
    // the root has been replaced in both.
    EXPECT_EQ(RootAsText(f.out, h.temp.path()), RootAsText(first.out, want.temp.path()));
    EXPECT_EQ(TreeDiff(h.Now(), want.Now()), "");
  }
}

TEST(Scripted, BadOptionsAndAnswersTouchNothing) {
  TempDir files;
  const fs::path good = files.path() / "good";
  const fs::path bad_line = files.path() / "bad-line";
  const fs::path bad_name = files.path() / "bad-name";
  const fs::path bad_answer = files.path() / "bad-answer";
  const fs::path twice = files.path() / "twice";
  // A complete and valid file, for the cases where the fault is in how it is combined with other
  // options. Each of the files after it goes wrong on its second line, which lets the messages
  // prove that lines are counted from 1.
  WriteBytes(good, "lord-dir = C:\\LORD\nsysop-first = Ann\nsysop-last = Lee\nbbs-name = X\nbbs-type = DOORSYS\n");
  WriteBytes(bad_line, "lord-dir = C:\\LORD\nsysop-first Ann\n");
  WriteBytes(bad_name, "lord-dir = C:\\LORD\nsysop = Ann\n");
  WriteBytes(bad_answer, "lord-dir = C:\\LORD\nbbs-name = \xe4\xb8\xad\n");
  WriteBytes(twice, "lord-dir = C:\\LORD\nlord-dir = C:\\LORD\n");
  // A full set of valid answers with something added at the end, so the addition is the one
  // possible reason for the refusal.
  auto install = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"install", "--lord-dir=C:\\LORD", "--sysop-first=Ann", "--sysop-last=Lee",
                                     "--bbs-name=X", "--bbs-type=DOORSYS"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // Most rows that break a single value leave the other answers out and still expect the complaint
  // about the value, so values are checked before missing answers are. Length is counted in
  // characters: 125 x and two é are 127 characters in 129 bytes and are refused as 127. This
  // struct hides the file's own Case inside the test.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the one line on standard error
  } cases[] = {
      {"no answers", {"install"},
       "kmsetup: install: missing --lord-dir, --sysop-first, --sysop-last, --bbs-name, --bbs-type (see kmsetup --help)"},
      {"one answer missing", {"install", "--lord-dir", "C:\\LORD", "--sysop-first=Ann", "--sysop-last=Lee", "--bbs-name=X"},
       "kmsetup: install: missing --bbs-type (see kmsetup --help)"},
      {"unknown option", install({"--bbs=X"}), "kmsetup: install: unknown option --bbs (see kmsetup --help)"},
      {"short option", install({"-f"}), "kmsetup: install: unknown option -f (see kmsetup --help)"},
      {"an argument", install({"now"}), "kmsetup: install: unexpected argument \"now\""},
      {"repeated option", install({"--sysop-first", "Bob"}), "kmsetup: install: --sysop-first given twice"},
      {"no value", {"install", "--lord-dir"}, "kmsetup: install: --lord-dir needs a value"},
      {"too long", {"install", "--sysop-last=" + std::string(127, 'x')},
       "kmsetup: install: --sysop-last: 127 characters, more than the 126 an answer holds"},
      {"127 characters", {"install", "--lord-dir=C:\\LORD", "--sysop-first=" + std::string(125, 'x') + "\xc3\xa9\xc3\xa9"},
       "kmsetup: install: --sysop-first: 127 characters, more than the 126 an answer holds"},
      {"no code page 437 code", {"install", "--bbs-name", "Tea \xe4\xb8\xad"},
       "kmsetup: install: --bbs-name: character 5 (\xe4\xb8\xad, U+4E2D) has no code page 437 code"},
      {"a smiley is no control key", {"install", "--bbs-name", "\xe2\x98\xba"},
       "kmsetup: install: --bbs-name: character 1 (\xe2\x98\xba, U+263A) has no code page 437 code"},
      {"invalid UTF-8", {"install", "--bbs-name", "ab\xff"}, "kmsetup: install: --bbs-name: character 3 is not valid UTF-8"},
      {"overlong UTF-8", {"install", "--bbs-name", "\xc0\xaf"}, "kmsetup: install: --bbs-name: character 1 is not valid UTF-8"},
      {"cut-off UTF-8", {"install", "--bbs-name", "Caf\xc3"}, "kmsetup: install: --bbs-name: character 4 is not valid UTF-8"},
      {"a control character", {"install", "--bbs-type", "DOOR\tSYS"},
       "kmsetup: install: --bbs-type: character 5 is the control character 0x09, which cannot be typed"},
      {"answers file missing", {"install", "--answers", (files.path() / "none").string()},
       "kmsetup: install: --answers " + (files.path() / "none").string() + ": No such file or directory"},
      {"answers file twice", {"install", "--answers", good.string(), "--answers=" + good.string()},
       "kmsetup: install: --answers given twice"},
      {"answers file line without =", {"install", "--answers", bad_line.string()},
       "kmsetup: install: " + bad_line.string() + ":2: expected \"name = value\""},
      {"answers file unknown name", {"install", "--answers", bad_name.string()},
       "kmsetup: install: " + bad_name.string() + ":2: unknown name \"sysop\""},
      {"answers file bad answer", {"install", "--answers", bad_answer.string()},
       "kmsetup: install: " + bad_answer.string() + ":2: bbs-name: character 1 (\xe4\xb8\xad, U+4E2D) has no code page 437 code"},
      {"answers file repeats itself", {"install", "--answers", twice.string()},
       "kmsetup: install: " + twice.string() + ":2: lord-dir given twice"},
      {"answers file and option give the same answer", {"install", "--answers", good.string(), "--bbs-name=Y"},
       "kmsetup: install: --bbs-name given twice"},
      {"uninstall with an option", {"uninstall", "--lord-dir", "C:\\LORD"},
       "kmsetup: uninstall: takes no option but --dry-run and --dosbox-conf, got \"--lord-dir\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading :: reaches past the local struct of the same name to the one that describes a
    // host.
    const ::Case plain{"plain"};
    Host h(plain);
    // An install left behind, so that an uninstall would change it.
    WriteBytes(h.folder.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
    WriteBytes(h.folder.lord / "3RDPARTY.DAT", std::string(kSampleList) + kEntry);
    const Tree before = h.Now();
    const Finished f = h.Scripted(c.args);
    EXPECT_EQ(f.code, kUsage);
    EXPECT_EQ(f.err, c.message + "\n");
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(TreeDiff(h.Now(), before), "");
  }
}

// What the answers file's values hold: only blanks at either end and one
// pair of outer quotes are taken off; a #, an = and quotes inside a value
// are the sysop's text, written as such.
TEST(Scripted, AnswersFileValuesKeepTheirHashesEqualSignsAndQuotes) {
  const Case plain{"plain"};
  Host h(plain);
  TempDir files;
  const fs::path file = files.path() / "answers";
  // Each value stresses one rule. The line is split at its first "=", so A=B == C stays whole; a #
  // opens a comment at the start of a line but not in a value; and "Lee "the" Elder" loses its
  // outer quotes and keeps the inner pair.
  WriteBytes(file,
             "# the Kelmoor module\n"
             "lord-dir = C:\\LORD\n"
             "sysop-first = Ann #1\n"
             "sysop-last = \"Lee \"the\" Elder\"\n"
             "bbs-name = A=B == C # and more\n"
             "bbs-type = #DOORSYS=\n");
  const Finished f = h.Scripted({"install", "--answers", file.string()});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.err, "");
  EXPECT_EQ(ReadBytes(h.folder.module / "KELMOOR.CFG"),
            "C:\\LORD\r\n"
            "SYSOPFIRST Ann #1\r\n"
            "SYSOPLAST Lee \"the\" Elder\r\n"
            "BBSNAME A=B == C # and more\r\n"
            "BBSTYPE #DOORSYS=\r\n"
            "STATUS ON\r\n"
            "STATFORE 7\r\n"
            "STATBACK 1\r\n");
}

// An answers file is a regular file of at most 64 KiB. Anything else is
// refused at once (a FIFO is not waited on, a device not read from, a
// large file not read whole), with one line naming it and nothing touched.
TEST(Scripted, AnswersFileIsARegularFileOfAtMost64KiB) {
  const std::string answers =
      "lord-dir = C:\\LORD\nsysop-first = Ann\nsysop-last = Lee\nbbs-name = X\nbbs-type = DOORSYS\n";
  // Padded with comment lines to `size` bytes.
  auto padded = [&](std::size_t size) {
    // Grows the text to an exact size. Each full comment line is 80 bytes: a #, 78 dashes and the
    // line end. The answers take 86 bytes, so for 65536 there are 818 such lines and 10 bytes
    // left.
    std::string text = answers;
    while (text.size() + 80 <= size) text += "#" + std::string(78, '-') + "\n";
    // Fills the remainder, here a #, 8 dashes and the line end. It needs at least 2 bytes left
    // over; with fewer, the unsigned subtraction would wrap round. Another change to the answers'
    // length or the size has to keep that in mind.
    text += "#" + std::string(size - text.size() - 2, '-') + "\n";
    return text;
  };
  TempDir files;
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    std::string reason;                         // "" for a file that is taken
  } cases[] = {
      {"exactly 64 KiB", [&](const fs::path& p) { WriteBytes(p, padded(65536)); return true; }, ""},
      {"one byte more", [&](const fs::path& p) { WriteBytes(p, padded(65537)); return true; },
       "larger than 65536 bytes"},
      {"2 GiB, all but its first bytes a hole",
       [&](const fs::path& p) {
         // The answers at the start are complete and valid, so the refusal must come from the
         // size. Extending the file leaves a hole that takes no disk space. The shift is done in a
         // wide type because 2 << 30 does not fit a 32-bit int.
         WriteBytes(p, answers);
         fs::resize_file(p, std::uintmax_t{2} << 30);
         return true;
       },
       "larger than 65536 bytes"},
      {"a FIFO nobody writes to", [](const fs::path& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "a FIFO, not a regular file"},
      {"a directory", [](const fs::path& p) { return fs::create_directory(p); }, "a directory, not a regular file"},
      // A device of its own in the test's folder, as the host's zero device (1, 5): endless bytes.
      {"a device that never ends", [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0; },
       "a device, not a regular file"},
      {"a link to a FIFO",
       [&](const fs::path& p) {
         // The answers path is the link, and the FIFO has another name. The kind of file must be
         // judged by what the link leads to, and the message still names the path that was given.
         const fs::path fifo = p.string() + ".fifo";
         if (mkfifo(fifo.c_str(), 0600) != 0) return false;
         fs::create_symlink(fifo, p);
         return true;
       },
       "a FIFO, not a regular file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = files.path() / ("answers" + std::to_string(++n));
    // Creating a device node needs a privilege that a test run may not have. Such a case is
    // skipped with a note in the output, and the others still run.
    if (!c.make(file)) {
      std::cout << "skipped: " << c.name << " cannot be made here (" << std::strerror(errno) << ")\n";
      continue;
    }
    const ::Case plain{"plain"};
    Host h(plain);
    const Tree before = h.Now();
    // Times the whole run. Opening a FIFO without a writer would block, and an endless device
    // would be read on and on, so a quick end is the sign that neither was tried.
    const auto start = std::chrono::steady_clock::now();
    const Finished f = h.Scripted({"install", "--answers", file.string()});
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.reason.empty()) {
      EXPECT_EQ(f.code, 0) << f.err;
      // The file of exactly 64 KiB is accepted, and the answers at its start arrive although
      // thousands of bytes of comments follow them.
      EXPECT_EQ(ReadBytes(h.folder.module / "KELMOOR.CFG"), ConfigText("C:\\LORD", "Ann", "Lee", "X"));
      continue;
    }
    EXPECT_EQ(f.code, kUsage);
    EXPECT_EQ(f.err, "kmsetup: install: --answers " + file.string() + ": " + c.reason + "\n");
    EXPECT_EQ(f.out, "");
    EXPECT_LT(took, std::chrono::seconds(3)) << "refused at once";
    EXPECT_EQ(TreeDiff(h.Now(), before), "");
  }
}

// A mistyped mode or an option in its place is refused, before a terminal
// or a drive is looked at, whether or not a terminal is there: neither the
// menu nor the interactive run's want of a terminal.
TEST(Scripted, AMistypedModeIsRefusedWithOrWithoutATerminal) {
  // The same ending for every message, so that a script's author sees the valid modes at once; it
  // also shows that an unknown word and an unknown option share one refusal.
  const std::string modes =
      " (the modes are install, uninstall, status and drives, or none for the interactive installer; see kmsetup --help)\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"instal"}, "kmsetup: unknown mode \"instal\"" + modes},
      {{"Uninstall"}, "kmsetup: unknown mode \"Uninstall\"" + modes},
      {{"quit", "--lord-dir", "C:\\LORD"}, "kmsetup: unknown mode \"quit\"" + modes},
      {{"--lord-dir", "C:\\LORD"}, "kmsetup: unknown option --lord-dir" + modes},
      {{"-x"}, "kmsetup: unknown option -x" + modes},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The host is arranged as installed, so that "Uninstall", if it were taken for the mode in
    // spite of its capital, would have something to remove and the tree would change.
    Host h(Case{"installed", Installed(std::string(kSampleList) + kEntry)});
    const Tree before = h.Now();
    const Finished f = h.Scripted(args);
    EXPECT_EQ(f.code, kUsage);
    EXPECT_EQ(f.err, message);
    EXPECT_EQ(f.out, "");

    // The same arguments again, now in a pseudo-terminal and on the same host, which the first run
    // must have left alone. The message has to be identical and still go to standard error.
    RunOptions o = h.Options();
    o.args = args;
    Session s(o);
    EXPECT_EQ(s.WaitExit(), kUsage);
    EXPECT_EQ(s.Stderr(), message);
    EXPECT_EQ(s.Stdout(), "");
    // Nothing but blanks and line ends on the screen: the start screen was not drawn before the
    // arguments were refused.
    EXPECT_EQ(s.Screen().find_first_not_of("\n "), std::string::npos) << s.Screen();
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(TreeDiff(h.Now(), before), "");
  }
}

TEST(Scripted, HelpAndVersion) {
  const Case plain{"plain"};
  Host h(plain);
  const Tree before = h.Now();
  // Help is answered in each position and spelling, also behind a mode, where it comes before the
  // complaint about missing answers. That is why "install --help" ends with 0.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}, {"install", "--help"}, {"uninstall", "-h"}}) {
    const Finished f = h.Scripted(args);
    EXPECT_EQ(f.code, 0);
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(f.out.starts_with("Usage: kmsetup\n")) << f.out;
    for (const char* part : {"kmsetup install [--dry-run] --lord-dir", "kmsetup uninstall", "KMSETUP_DRIVE_<LETTER>", "kmsetup(1)", "--dry-run",
                             "--answers FILE", "66"})
      EXPECT_NE(f.out.find(part), std::string::npos) << part;
    std::size_t start = 0;
    // Measures each line without its line end; 79 keeps it from wrapping on a terminal of 80
    // columns. The length is counted in bytes.
    for (std::size_t end; (end = f.out.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << f.out.substr(start, end - start);
  }
  const Finished v = h.Scripted({"--version"});
  EXPECT_EQ(v.code, 0);
  // The second line depends on the kernel the test runs on, so both forms are accepted. The
  // pattern must match the whole output, which rules out a third line.
  EXPECT_TRUE(std::regex_match(v.out, std::regex("kmsetup [0-9]+(\\.[0-9]+)*\n"
                                                 "confinement: (Landlock ABI [1-9][0-9]*|not available)\n")))
      << v.out;
  // Without a drive set up they still answer: nothing else is needed.
  EXPECT_EQ(RunDetached(h.program, {"--version"}, h.temp.path(), h.temp.path() / "no such folder").out, v.out);
  EXPECT_EQ(TreeDiff(h.Now(), before), "");
}

// A signal at the first line of the screen, through strace: the break
// stop with 255, and after a completed uninstall the clean-up still runs.
TEST(Scripted, SignalsActAsCtrlBreak) {
  ASSERT_TRUE(fs::exists(kStrace)) << "needs strace (tools/deps.sh strace)";
  TempDir logs;
  for (const char* sig : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(sig);
    const Case plain{"plain"};
    {
      Host h(plain);
      const Tree before = h.Now();
      // strace delivers the signal at the first write call, which gives a fixed moment without any
      // timing. It follows child processes, and its own trace goes to a file so that it does not
      // mix with the installer's output.
      std::vector<std::string> args = {"-f", "-o", (logs.path() / "log").string(), "-e",
                                       std::string("inject=write:signal=") + sig + ":when=1", "--",
                                       h.program.string()};
      const std::vector<std::string> install = InstallArgs(Sysop("C:\\LORD"));
      args.insert(args.end(), install.begin(), install.end());
      const Finished f = RunDetached(kStrace, args, h.folder.module, h.temp.path());
      EXPECT_EQ(f.code, 255) << f.err;
      EXPECT_EQ(f.out, "\n^C\n");
      // The break comes with the first text of the install, before it has changed a file, so the
      // tree must be as it was and no log line may appear.
      EXPECT_EQ(TreeDiff(h.Now(), before), "");
    }
    {
      // The host is installed here, so there is work for the uninstall to complete. The exit code
      // is still 255, although the log and the files show that the removal went through.
      Host h(Case{"installed", Installed(std::string(kSampleList) + kEntry)});
      const Finished f = RunDetached(kStrace,
                                     {"-f", "-o", (logs.path() / "log").string(), "-e",
                                      std::string("inject=write:signal=") + sig + ":when=1", "--", h.program.string(),
                                      "uninstall"},
                                     h.folder.module, h.temp.path());
      EXPECT_EQ(f.code, 255) << f.err;
      // The uninstall was complete: the log says what changed, and no more.
      EXPECT_EQ(RootAsText(f.out, h.temp.path()), "\n^C\n" + SampleUninstallLog());
      EXPECT_FALSE(fs::exists(h.folder.module));
      EXPECT_EQ(ReadBytes(h.folder.lord / "3RDPARTY.DAT"), kSampleList);
    }
  }
}

// ---- Dry runs: every check, nothing written -----------------------------------

// The lines of DOS text as the log shows them: a line ends at CR (with an
// LF after it), and bytes after the last line end are a line.
std::vector<std::string> DosLinesOf(const std::string& text) {
  // Follows the rule for line ends and for nothing else: "one\rtwo\nthree\r\n" gives "one" and
  // "two\nthree", because a lone LF is ordinary text. A Ctrl-Z does not end the text here but
  // stays in its line.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // Steps over the LF that belongs to this CR, so that it does not turn up at the start of the
    // next line.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool Ascii(const std::string& line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A line of ASCII as the log shows it: controls as \xNN. Lines with other
// bytes are shown by their code page's glyphs, which these tests leave to
// the unit tests.
std::optional<std::string> AsTheLogShows(const std::string& line) {
  // An empty result means "cannot be compared here", and callers skip the line; it is not a
  // mismatch.
  if (!Ascii(line)) return std::nullopt;
  std::string shown;
  for (char c : line) {
    // Printable ASCII runs from 0x20 to 0x7e; the rest is written as two hex digits, so an end
    // mark is shown as \x1a and a lone LF as \x0a. Bytes from 0x80 up have been ruled out above,
    // so the shift works on a value that is not negative.
    if (c >= 0x20 && c < 0x7f) {
      shown += c;
    } else {
      static const char kHex[] = "0123456789abcdef";
      shown += std::string("\\x") + kHex[(c >> 4) & 15] + kHex[c & 15];
    }
  }
  return shown;
}

std::vector<std::optional<std::string>> AsTheLogShows(const std::vector<std::string>& lines) {
  std::vector<std::optional<std::string>> shown;
  // Keeps one element for each line, even those that cannot be shown, so that an index still
  // points to the same line of the file.
  for (const std::string& line : lines) shown.push_back(AsTheLogShows(line));
  return shown;
}

// What a real run's line says of a file, as a dry run says it would.
std::string WouldSay(const std::string& verb) {
  static const std::map<std::string, std::string> kWould = {
      {"made", "would make"}, {"appended to", "would append to"}, {"replaced", "would replace"},
      {"deleted", "would delete"}, {"removed the folder", "would remove the folder"}};
  auto it = kWould.find(verb);
  // An unknown verb becomes "?", which the log parser cannot return, so the comparison fails
  // instead of passing unnoticed.
  return it == kWould.end() ? "?" : it->second;
}

// A dry run beside the real one on the same case: the host files stay byte
// for byte, the exit code, the screen's text and standard error are the real
// run's, and its log names the real run's changes in the real run's order,
// each file with the lines it would add and remove.
void ExpectDryRunAsTheRealOne(const Case& c, const std::vector<std::string>& args, const std::string& mode) {
  // Two hosts from one case again, so the real run's result can serve as the answer to what the
  // dry run announced.
  Host dry(c), real(c);
  const Tree before = dry.Now();
  std::vector<std::string> dry_args = args;
  // Placed right behind the mode, which must stay the first argument. It works for the uninstall
  // as well, where this is the end of the list.
  dry_args.insert(dry_args.begin() + 1, "--dry-run");
  const Seen d = FromScripted(dry.Scripted(dry_args));
  const Seen r = FromScripted(real.Scripted(args));
  EXPECT_EQ(TreeDiff(dry.Now(), before), "") << "a dry run wrote on the host";
  EXPECT_EQ(d.code, r.code);
  EXPECT_EQ(d.code, c.outcome.Scripted());
  EXPECT_EQ(Joined(d.lines), Joined(r.lines));
  EXPECT_EQ(d.stdout_text, r.stdout_text);
  // Error texts may name host paths, and the two hosts have different roots, so both are brought
  // to "<root>" first.
  EXPECT_EQ(RootAsText(d.err, dry.temp.path()), RootAsText(r.err, real.temp.path()));

  const bool done = c.outcome.end == End::Done;
  const std::string done_line = "kmsetup: dry run: the " + mode + " would be done; nothing was changed";
  std::vector<std::string> real_files = r.log;
  // Takes off the real run's done line, so that just the changed files are left to pair up with
  // the dry run's.
  if (done && !real_files.empty()) real_files.pop_back();
  // Two positions move side by side: one through the dry run's log, which has + and - lines
  // between its headings, the other through the real run's files, with one line each. They meet
  // again at each heading.
  std::size_t at = 0, file = 0;
  const std::string root = fs::canonical(real.temp.path()).string() + "/";
  // Stops before the last line when the run was done, because that line is the closing message and
  // is checked at the end.
  while (at < d.log.size() && !(done && at + 1 == d.log.size())) {
    const std::optional<LogLine> l = ParseLogLine(d.log[at]);
    ASSERT_TRUE(l.has_value()) << d.log[at];
    ASSERT_LT(file, real_files.size()) << "more files than the real run changed: " << d.log[at];
    const std::optional<LogLine> real_line = ParseLogLine(real_files[file++]);
    ASSERT_TRUE(real_line.has_value());
    EXPECT_EQ(l->verb, WouldSay(real_line->verb));
    EXPECT_EQ(l->dos, real_line->dos);
    EXPECT_EQ(RootAsText(l->host, dry.temp.path()), RootAsText(real_line->host, real.temp.path()));
    ++at;
    std::vector<std::string> added, removed;
    // Collects the lines below one heading up to the next, without their first character. Lines
    // may come in any mix of + and -; their order among themselves is kept.
    for (; at < d.log.size() && (d.log[at].starts_with("+") || d.log[at].starts_with("-")); ++at)
      (d.log[at][0] == '+' ? added : removed).push_back(d.log[at].substr(1));
    // The lines against the file before the run and after the real one.
    const std::string rel = real_line->host.substr(root.size());
    // The dry run's host still has the old file and the real run's host the new one, so no copy
    // had to be made before the runs. A file that is absent counts as having no lines: that is the
    // old side of a file to be made.
    const std::vector<std::string> old_lines = DosLinesOf(ReadBytes(dry.temp.path() / rel).value_or(""));
    const std::vector<std::string> new_lines = DosLinesOf(ReadBytes(real.temp.path() / rel).value_or(""));
    // A deletion is announced by its heading alone, without listing the content that would be
    // lost.
    if (l->verb == "would delete" || l->verb == "would remove the folder") {
      EXPECT_TRUE(added.empty() && removed.empty()) << d.log[at - 1];
      continue;
    }
    const auto old_shown = AsTheLogShows(old_lines), new_shown = AsTheLogShows(new_lines);
    if (l->verb == "would make") {
      // A new file has to be shown completely and in order, so its lines are compared by position.
      // The count is asserted first because the loop uses one index for both lists.
      ASSERT_EQ(added.size(), new_shown.size());
      for (std::size_t i = 0; i < added.size(); ++i) {
        if (new_shown[i]) {
          EXPECT_EQ(added[i], *new_shown[i]);
        }
      }
    }
    // The lines must add up: an uninstall that takes out one entry has two - lines and leaves the
    // list two lines shorter. The sizes are unsigned, so they are converted before subtracting;
    // the difference may be negative.
    EXPECT_EQ(static_cast<long>(new_lines.size()) - static_cast<long>(old_lines.size()),
              static_cast<long>(added.size()) - static_cast<long>(removed.size()))
        << real_line->host;
    // What is removed must have been in the old file, and what is added must be in the new one.
    // Lines with other bytes are shown through glyphs, which are not ASCII either, so they are
    // left out here and still count in the sum above.
    for (const std::string& line : removed) {
      if (Ascii(line)) {
        EXPECT_NE(std::find(old_shown.begin(), old_shown.end(), line), old_shown.end()) << line;
      }
    }
    for (const std::string& line : added) {
      if (Ascii(line)) {
        EXPECT_NE(std::find(new_shown.begin(), new_shown.end(), line), new_shown.end()) << line;
      }
    }
  }
  // The loop checks that the dry run names nothing extra; this checks that it leaves nothing out.
  EXPECT_EQ(file, real_files.size()) << "files the real run changed that the dry run does not name";
  if (done) {
    ASSERT_FALSE(d.log.empty());
    EXPECT_EQ(d.log.back(), done_line);
  } else {
    // After a failure the closing message may appear nowhere in the log, since it would promise a
    // change that the real run does not make.
    EXPECT_EQ(std::find(d.log.begin(), d.log.end(), done_line), d.log.end());
  }
}

TEST(DryRun, InstallTableChangesNothingAndEndsAsTheRealRun) {
  for (const Case& c : InstallCases()) {
    SCOPED_TRACE("install: " + c.name);
    ExpectDryRunAsTheRealOne(c, InstallArgs(c.answers), "install");
  }
}

TEST(DryRun, UninstallTableChangesNothingAndEndsAsTheRealRun) {
  for (const Case& c : UninstallCases()) {
    SCOPED_TRACE("uninstall: " + c.name);
    ExpectDryRunAsTheRealOne(c, {"uninstall"}, "uninstall");
  }
}

// The sample's dry runs, line for line.
TEST(DryRun, SaysWhatItWouldDoLineForLine) {
  const Case plain{"plain"};
  Host h(plain);
  const Tree fresh = h.Now();
  const Finished i = h.Scripted({"install", "--dry-run", "--lord-dir", "C:\\LORD", "--sysop-first", "Ann",
                                 "--sysop-last", "Lee", "--bbs-name", "Example BBS", "--bbs-type", "DOORSYS"});
  EXPECT_EQ(i.code, 0) << i.err;
  EXPECT_EQ(i.err, "");
  const std::string more = std::string(36, ' ') + "<MORE>\n";
  const std::string shown = RootAsText(i.out, h.temp.path());
  // What comes before the pause is the dialogue, which another test compares in full. From here
  // on, each changed file must be followed by exactly the lines it would gain.
  const std::size_t log = shown.find(more);
  ASSERT_NE(log, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(log + more.size()),
            "kmsetup: would make C:\\LORD\\KELMOOR\\KELMOOR.CFG (<root>/LORD/KELMOOR/KELMOOR.CFG)\n"
            "+C:\\LORD\n+SYSOPFIRST Ann\n+SYSOPLAST Lee\n+BBSNAME Example BBS\n+BBSTYPE DOORSYS\n"
            "+STATUS ON\n+STATFORE 7\n+STATBACK 1\n"
            "kmsetup: would replace C:\\LORD\\3RDPARTY.DAT (<root>/LORD/3RDPARTY.DAT)\n"
            "+C:\\LORD\\KELMOOR\\KELMOOR.EXE *\n+`@Kelmoor Restaurant & Tavern\n"
            "kmsetup: would append to C:\\LORD\\LOGNOW.TXT (<root>/LORD/LOGNOW.TXT)\n"
            "+`%***\n+`2A new addition to the realm: `@Kelmoor Tavern`2!\n+`%***\n"
            "kmsetup: dry run: the install would be done; nothing was changed\n");
  EXPECT_EQ(TreeDiff(h.Now(), fresh), "");

  // Installed, with the entry between two others' and a copy at the end.
  WriteBytes(h.folder.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
  // The entry stands twice, so its two lines must be listed as removed twice, while the entries
  // around it, A and B, are not mentioned.
  WriteBytes(h.folder.lord / "3RDPARTY.DAT", "C:\\A.EXE *\r\n`@A\r\n" + kEntry + "C:\\B.EXE *\r\n`@B\r\n" + kEntry);
  const Tree installed = h.Now();
  const Finished u = h.Scripted({"uninstall", "--dry-run"});
  EXPECT_EQ(u.code, 0) << u.err;
  EXPECT_EQ(u.err, "");
  std::string files;
  // The files come in the order in which a real uninstall deletes them, as in SampleUninstallLog.
  for (const char* name : {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG", "LOCCHAT.TXT", "KMSETUP.EXE"})
    files += "kmsetup: would delete C:\\LORD\\KELMOOR\\" + std::string(name) + " (<root>/LORD/KELMOOR/" + name + ")\n";
  EXPECT_EQ(RootAsText(u.out, h.temp.path()),
            "\n\nDone, although, I can't imagine why you would want it so...\n" + more +
                "kmsetup: would replace C:\\LORD\\3RDPARTY.DAT (<root>/LORD/3RDPARTY.DAT)\n"
                "-C:\\LORD\\KELMOOR\\KELMOOR.EXE *\n-`@Kelmoor Restaurant & Tavern\n"
                "-C:\\LORD\\KELMOOR\\KELMOOR.EXE *\n-`@Kelmoor Restaurant & Tavern\n" +
                files + "kmsetup: would remove the folder C:\\LORD\\KELMOOR (<root>/LORD/KELMOOR)\n" +
                "kmsetup: dry run: the uninstall would be done; nothing was changed\n");
  EXPECT_EQ(TreeDiff(h.Now(), installed), "");
  EXPECT_TRUE(fs::exists(h.folder.installer));
}

// Nothing is made, renamed, removed, cut or written on the host, not even
// a temporary for a moment: the calls that would, watched by strace.
TEST(DryRun, MakesNoHostCallThatWrites) {
  ASSERT_TRUE(fs::exists(kStrace)) << "needs strace (tools/deps.sh strace)";
  TempDir logs;
  const fs::path trace = logs.path() / "trace";
  // Each line of the trace starts with the process's number and the call's name.
  const std::regex kWrites(
      "(^|\n)[0-9]+ +((openat|open|creat)\\([^\n]*O_(CREAT|TRUNC|TMPFILE)|(unlink|unlinkat|rename|renameat2?|link|"
      "linkat|symlinkat|mkdir|mkdirat|rmdir|ftruncate|truncate|fchmod|fchmodat|fchown|fchownat)\\(|(write|pwrite64|"
      "writev)\\(([^12]|[0-9]{2,}),)");
  for (const std::vector<std::string>& args :
       {InstallArgs(Sysop("C:\\LORD")), std::vector<std::string>{"uninstall"}}) {
    SCOPED_TRACE(args[0]);
    // The install starts from a fresh host and the uninstall from an installed one, so that each
    // reaches its end and all of its announced steps are in the trace.
    Host h(Case{"installed", args[0] == "install" ? nullptr : Installed(std::string(kSampleList) + kEntry)});
    // A stray temporary of a dead run, which a real uninstall removes.
    WriteBytes(h.folder.lord / ".3RDPARTY.DAT.kmsetup-99999999-1", "stray\r\n");
    const Tree before = h.Now();
    std::vector<std::string> strace_args = {"-f", "-qq", "-o", trace.string(), "--", h.program.string(), args[0],
                                            "--dry-run"};
    // The mode and --dry-run are in place already; the remaining arguments follow from the second
    // on, so the mode is not passed twice.
    strace_args.insert(strace_args.end(), args.begin() + 1, args.end());
    const Finished f = RunDetached(kStrace, strace_args, h.folder.module, h.temp.path());
    EXPECT_EQ(f.code, 0) << f.err;
    const std::string calls = ReadBytes(trace).value_or("");
    // Makes sure the trace has content. An empty or missing one would also contain no writing
    // call, and the check below would pass without having looked at anything.
    EXPECT_NE(calls.find("openat("), std::string::npos) << "strace saw no call";
    std::smatch m;
    // The pattern covers opening a file to make or empty it, calls that rename, link, remove, cut
    // or change a mode or owner, and writes to descriptors other than 1 and 2. The log and the
    // dialogue go through those two, so they are allowed. A match is printed to show which call it
    // was.
    EXPECT_FALSE(std::regex_search(calls, m, kWrites)) << m.str();
    EXPECT_EQ(TreeDiff(h.Now(), before), "");
    if (args[0] == "uninstall") {
      // The leftover temporary is announced as well: a dry run must name each file the real
      // uninstall would take away, not just the module's own.
      EXPECT_NE(f.out.find("kmsetup: would delete C:\\LORD\\.3RDPARTY.DAT.kmsetup-99999999-1 ("), std::string::npos) << f.out;
    }
  }
}

// --dry-run is the scripted install's and uninstall's, once.
TEST(DryRun, IsAnOptionOfInstallAndUninstallOnly) {
  Host h(Case{"plain"});
  const Tree before = h.Now();
  // The option is a switch: it may be given once, and with a value attached it is no longer
  // recognised as the same option. Each refusal names the mode it was given to.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"uninstall", "--dry-run", "--dry-run"}, "kmsetup: uninstall: --dry-run given twice\n"},
      {{"install", "--dry-run", "--dry-run"}, "kmsetup: install: --dry-run given twice\n"},
      {{"install", "--dry-run=yes"}, "kmsetup: install: unknown option --dry-run (see kmsetup --help)\n"},
      {{"status", "--dry-run"}, "kmsetup: status: takes no option but --quiet and --dosbox-conf, got \"--dry-run\"\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Finished f = h.Scripted(args);
    EXPECT_EQ(f.code, kUsage);
    EXPECT_EQ(f.err, message);
    EXPECT_EQ(f.out, "");
  }
  EXPECT_EQ(TreeDiff(h.Now(), before), "");
}

// A handled failure says on standard error what was missing and where,
// in the DOS path and the host path it leads to.
TEST(Scripted, AHandledFailureNamesWhatWasMissingAndWhere) {
  // The list of an installed host, used by the uninstall cases that must get past or fail at the
  // list itself.
  const std::string fresh_list = std::string(kSampleList) + kEntry;
  struct Failure {
    const char* name;
    std::function<void(const HostFolder&)> arrange;
    std::vector<std::string> args;
    std::string line;  // "<root>" for the drive root's host path
  };
  // In the messages the drive letter comes out in upper case and the rest of the DOS path as
  // typed, while the host path shows the names on disk: c:\lord\3rdparty.dat leads to
  // <root>/LORD/3RDPARTY.DAT. For an invalid drive there is no host path to show.
  const std::vector<Failure> cases = {
      {"a host directory that is not there", nullptr, InstallArgs(Sysop("C:\\NOSUCH")),
       "kmsetup: install: cannot enter the host game's directory C:\\NOSUCH (<root>/NOSUCH): No such file or directory"},
      {"a host directory below one that is not there", nullptr, InstallArgs(Sysop("C:\\NO\\LORD")),
       "kmsetup: install: cannot enter the host game's directory C:\\NO\\LORD (<root>/NO/LORD): No such file or "
       "directory"},
      {"a file for the host directory", nullptr, InstallArgs(Sysop("c:\\lord\\3rdparty.dat")),
       "kmsetup: install: cannot enter the host game's directory C:\\lord\\3rdparty.dat (<root>/LORD/3RDPARTY.DAT): "
       "Not a directory"},
      {"a drive that is none", nullptr, InstallArgs(Sysop("D:\\LORD")),
       "kmsetup: install: cannot enter the host game's directory D:\\LORD: Invalid drive"},
      {"no module folder", [](const HostFolder& f) { fs::create_directory(f.drive_root / "OTHER"); },
       InstallArgs(Sysop("C:\\OTHER")),
       "kmsetup: install: no module folder C:\\OTHER\\KELMOOR (<root>/OTHER/KELMOOR): No such file or directory"},
      {"no configuration", nullptr, {"uninstall"},
       "kmsetup: uninstall: cannot read the module's configuration C:\\LORD\\KELMOOR\\KELMOOR.CFG "
       "(<root>/LORD/KELMOOR/KELMOOR.CFG): No such file or directory"},
      {"no list", Installed(fresh_list, ConfigText("C:\\LORD"), [](const HostFolder& f) { fs::remove(f.lord / "3RDPARTY.DAT"); }),
       {"uninstall"},
       "kmsetup: uninstall: cannot read the host game's list C:\\LORD\\3RDPARTY.DAT (<root>/LORD/3RDPARTY.DAT): No "
       "such file or directory"},
      {"a configuration that names another folder", Installed(fresh_list, ConfigText("C:\\GAMES\\LORD")), {"uninstall"},
       "kmsetup: uninstall: cannot read the host game's list C:\\GAMES\\LORD\\3RDPARTY.DAT "
       "(<root>/GAMES/LORD/3RDPARTY.DAT): No such file or directory"},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.name);
    // A dry run has to fail with the same code and the same sentence, since a script may use it to
    // find out beforehand whether the real run would work. Each gets a new host.
    for (const bool dry : {false, true}) {
      Host h(Case{"failure", c.arrange});
      const Tree before = h.Now();
      std::vector<std::string> args = c.args;
      if (dry) args.insert(args.begin() + 1, "--dry-run");
      const Finished f = h.Scripted(args);
      EXPECT_EQ(f.code, kHandledFailure);
      EXPECT_EQ(RootAsText(f.err, h.temp.path()), c.line + "\n");
      // The log's lines begin with this prefix too, so its absence from standard output means that
      // no change was reported.
      EXPECT_EQ(f.out.find("kmsetup: "), std::string::npos) << "no change to log: " << f.out;
      EXPECT_EQ(TreeDiff(h.Now(), before), "");
    }
  }
}

}  // namespace

// ---- Status: what a provisioning script asks before it installs -------------

namespace {

struct StatusCase {
  std::string name;
  std::function<void(const HostFolder&)> arrange;
  int code;                 // 0 installed, 3 not installed, 4 cannot tell
  std::string report_part;  // a line the report holds ("" for none)
};

TEST(Status, SaysWhetherTheModuleIsInstalledAndChangesNothing) {
  const std::string entry = IgmEntryText("C:\\LORD");
  const std::string config = ConfigText("C:\\LORD");
  // Installed takes both parts: a configuration, and at least one entry in the list it points to.
  // Either one missing gives 3. If the list cannot be found, there is no way to say, and the
  // answer is 4 with the reason on standard error.
  const std::vector<StatusCase> cases = {
      {"a fresh module folder", nullptr, 3, "KELMOOR.CFG: none"},
      {"installed", [&](const HostFolder& f) {
         WriteBytes(f.module / "KELMOOR.CFG", config);
         WriteBytes(f.lord / "3RDPARTY.DAT", std::string(kSampleList) + entry);
         WriteBytes(f.lord / "LOGNOW.TXT", std::string(kSampleNews) + kAnnouncementText);
       }, 0, "C:\\LORD\\3RDPARTY.DAT: 1 entry of the module"},
      {"installed twice", [&](const HostFolder& f) {
         WriteBytes(f.module / "KELMOOR.CFG", config);
         WriteBytes(f.lord / "3RDPARTY.DAT", std::string(kSampleList) + entry + entry);
       }, 0, "C:\\LORD\\3RDPARTY.DAT: 2 entries of the module"},
      {"the entry behind an early end mark is not read", [&](const HostFolder& f) {
         WriteBytes(f.module / "KELMOOR.CFG", config);
         // The end mark stands before the entry, so for a DOS program the list is over by then.
         // The entry is in the file but counts as 0 entries.
         WriteBytes(f.lord / "3RDPARTY.DAT", std::string(kSampleList) + "\x1a" + entry);
       }, 3, "C:\\LORD\\3RDPARTY.DAT: 0 entries of the module"},
      {"a configuration but no entry (an install cut short)",
       [&](const HostFolder& f) { WriteBytes(f.module / "KELMOOR.CFG", config); }, 3, "not installed"},
      {"the host's list missing", [&](const HostFolder& f) {
         WriteBytes(f.module / "KELMOOR.CFG", config);
         fs::remove(f.lord / "3RDPARTY.DAT");
       }, 4, ""},
      {"a configuration that names another folder", [&](const HostFolder& f) {
         WriteBytes(f.module / "KELMOOR.CFG", ConfigText("C:\\ELSEWHERE"));
       }, 4, ""},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host h(Case("status", c.arrange));
    const Tree before = h.Now();
    const Finished f = h.Scripted({"status"});
    EXPECT_EQ(f.code, c.code) << f.out << f.err;
    // With code 4 the test looks at standard error and not at a line of the report, which is why
    // these cases leave the report part empty.
    if (c.code == 4) {
      EXPECT_NE(f.err.find("kmsetup: status: "), std::string::npos) << f.err;
    } else {
      EXPECT_EQ(f.err, "");
      EXPECT_NE(f.out.find(c.report_part), std::string::npos) << f.out;
      // The line end in front is needed: "not installed" ends in "installed", so without it the
      // positive answer would also be found in the negative one.
      EXPECT_NE(f.out.find(c.code == 0 ? "\ninstalled\n" : "\nnot installed\n"), std::string::npos) << f.out;
    }
    // With --quiet the exit code carries the whole answer, so it must be the same as without, and
    // standard output stays empty.
    const Finished quiet = h.Scripted({"status", "--quiet"});
    EXPECT_EQ(quiet.code, c.code);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(TreeDiff(h.Now(), before), "") << "status reads only";
  }
}

// The README's recipe for a provisioning script, run twice: the second run
// finds the module installed and installs nothing.
TEST(Status, TheIdempotentRecipeTwiceLeavesOneEntry) {
  Host h(Case("recipe"));
  const std::vector<std::string> install = InstallArgs(Sysop("C:\\LORD"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const Finished status = h.Scripted({"status", "--quiet"});
    // The first round must find nothing installed and the second must find what the first put
    // there. A wrong code stops the test, because the next step depends on it.
    ASSERT_EQ(status.code, round == 0 ? 3 : 0) << status.err;
    // Installs on 3 alone. Testing for "not 0" would also install on 4, where the state is
    // unknown.
    if (status.code == 3) {
      ASSERT_EQ(h.Scripted(install).code, 0);
    }
  }
  // Compared byte for byte, so a second entry in the list or a second announcement in the news
  // file would be noticed.
  EXPECT_EQ(ReadBytes(h.folder.lord / "3RDPARTY.DAT"), std::string(kSampleList) + IgmEntryText("C:\\LORD"));
  EXPECT_EQ(ReadBytes(h.folder.lord / "LOGNOW.TXT"), std::string(kSampleNews) + kAnnouncementText);
}

TEST(Status, OptionsOtherThanItsOwnAreRefused) {
  Host h(Case("status options"));
  // An unknown option, a repeated one and a stray argument. Just the beginning of the message is
  // checked, as each has its own wording.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"status", "--bogus"}, {"status", "--quiet", "--quiet"}, {"status", "x"}}) {
    const Finished f = h.Scripted(args);
    EXPECT_EQ(f.code, 64) << args.back();
    EXPECT_NE(f.err.find("kmsetup: status: "), std::string::npos) << f.err;
  }
}

}  // namespace

// ---- The drive report: where each DOS path lands, before anything is done ---

namespace {

TEST(DrivesReport, ShowsTheTableTheStartFolderAndWhereEachPathLands) {
  Host h(Case("drives"));
  // The report prints resolved host paths, so the expected root must be resolved in the same way.
  const std::string root = fs::canonical(h.temp.path()).string();
  const Finished f = h.Scripted({"drives", "C:\\LORD", "C:\\NOWHERE", "C:\\LORD\\3RDPARTY.DAT"});
  // One of the three paths leads nowhere, and the report still ends with 0: saying so is its
  // purpose, not a failure.
  EXPECT_EQ(f.code, 0) << f.out << f.err;
  // Each part is searched for on its own, so the test fixes the wording of the lines but not their
  // order or what stands between them.
  for (const std::string& part : {"  C:  " + root + "  (KMSETUP_DRIVE_C)", "Start folder: C:\\LORD\\KELMOOR  (" + root +
                                      "/LORD/KELMOOR)",
                                  "C:\\LORD: " + root + "/LORD (a folder)", std::string("C:\\NOWHERE: reaches nothing: "),
                                  "C:\\LORD\\3RDPARTY.DAT: " + root + "/LORD/3RDPARTY.DAT (a file)"})
    EXPECT_NE(f.out.find(part), std::string::npos) << part << "\n" << f.out;
  EXPECT_TRUE(std::regex_search(f.out, std::regex("\nConfinement: (Landlock ABI [1-9][0-9]*|not available)\n")))
      << f.out;

  // A start folder on no drive: the installer would refuse to start.
  const Finished outside = RunDetached(h.program, {"drives"}, h.folder.module, h.temp.path() / "LORD" / "KELMOOR" / "x");
  // C: is mapped on a path below the start folder here, so no drive contains the folder the
  // program was started in. The report then ends with 1, and a script can notice it before trying
  // an install.
  EXPECT_EQ(outside.code, 1) << outside.out << outside.err;
}

}  // namespace
