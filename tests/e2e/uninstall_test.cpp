// The uninstall and the clean-up at the end of the run, as a sysop meets
// them: the installer started in the module folder of a host folder that an
// install left behind, key U, the message and the MORE pause, and afterwards
// every file and folder compared byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "e2e/host_tree.h"

namespace fs = std::filesystem;

namespace {

const std::string kEntryLine = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
const std::string kNameLine = "`@Kelmoor Restaurant & Tavern";
const std::string kEntry = IgmEntryText("C:\\LORD");
const std::vector<std::string> kDone = {"Done, although, I can't imagine why you would want it so..."};
const std::vector<std::string> kNoConfig = {"Critical file KELMOOR.CFG does not exist.  Please reinstall."};
const std::vector<std::string> kNoList = {
    "3RDPARTY.DAT doesn't EXIST.  Either it has been deleted or",
    "LORD has been deleted or its path modified.  Cannot uninstall."};
const char* const kModuleFiles[] = {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG",
                                    "LOCCHAT.TXT"};
const std::regex kError005("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

// ---- Folders and their contents ------------------------------------------

using Tree = HostTree;

void EraseUnder(Tree& tree, const std::string& prefix) {
  std::erase_if(tree, [&](const auto& kv) { return kv.first.starts_with(prefix); });
}

// What a complete uninstall takes out of the module folder.
void EraseModuleFiles(Tree& tree) {
  for (const char* name : kModuleFiles) tree.erase(std::string("LORD/KELMOOR/") + name);
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A folder for a second drive, on another file system where one is at hand.
class OtherDriveDir {
 public:
  OtherDriveDir() {
    struct stat shm {}, tmp {};
    const bool apart = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) &&
                       stat(fallback_.path().c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev &&
                       access("/dev/shm", W_OK) == 0;
    if (!apart) return;
    std::string templ = "/dev/shm/kmsetup-e2e-d-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) own_ = templ;
  }
  ~OtherDriveDir() {
    std::error_code ec;
    if (!own_.empty()) fs::remove_all(own_, ec);
  }
  OtherDriveDir(const OtherDriveDir&) = delete;
  OtherDriveDir& operator=(const OtherDriveDir&) = delete;
  const fs::path& path() const { return own_.empty() ? fallback_.path() : own_; }

 private:
  TempDir fallback_;
  fs::path own_;
};

// The host folder as an install leaves it: drive C: with LORD, its list
// holding `list`, and the module folder with KELMOOR.CFG.
struct Installed {
  TempDir dir;
  HostFolder host;
  explicit Installed(const std::string& list = std::string(kSampleList) + kEntry,
                     const std::string& config = ConfigText("C:\\LORD"))
      : host(MakeHostFolder(dir.path())) {
    WriteBytes(host.lord / "3RDPARTY.DAT", list);
    WriteBytes(host.module / "KELMOOR.CFG", config);
  }
  RunOptions Options(const std::string& installer = "KMSETUP.EXE") const {
    RunOptions o;
    o.program = host.module / installer;
    o.cwd = host.module;
    o.drives = {{'C', dir.path()}};
    return o;
  }
  Tree Now() const { return SnapshotTree(dir.path()); }
};

// ---- The screen ------------------------------------------------------------

void StartUninstall(Session& s) {
  ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
  s.WaitQuiet();
  ASSERT_EQ(s.Cursor(), std::make_pair(8, 1));
  s.Type("u");
}

int MoreRow(const std::vector<std::string>& lines) { return 10 + static_cast<int>(lines.size()); }

// Columns from..to of `row` whose foreground is not `fg`.
std::string WrongColours(const Session& s, int row, int from, int to, int fg) {
  std::string wrong;
  for (int col = from; col <= to; ++col)
    if (s.Cell(row, col).fg != fg)
      wrong += " " + std::to_string(col) + ":" + std::to_string(s.Cell(row, col).fg);
  return wrong;
}

// The message in light cyan from row 10, two rows below the menu, then the
// MORE prompt centred on the next row and nothing below it.
void ExpectMessageScreen(const Session& s, const std::vector<std::string>& lines) {
  EXPECT_EQ(s.Row(6), kMenuText);
  for (int row = 7; row <= 9; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int row = 10 + static_cast<int>(i);
    EXPECT_EQ(s.Row(row), lines[i]);
    EXPECT_EQ(WrongColours(s, row, 1, static_cast<int>(lines[i].size()), 11), "") << "row " << row;
  }
  const int more = MoreRow(lines);
  EXPECT_EQ(s.Row(more).substr(0, 42), std::string(36, ' ') + "<MORE>");
  EXPECT_EQ(s.Cell(more, 37).fg, 3);
  EXPECT_EQ(WrongColours(s, more, 38, 41, 11), "");
  EXPECT_EQ(s.Cell(more, 42).fg, 3);
  for (int row = more + 1; row <= 25; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
}

// Waits for the MORE pause and checks the screen there.
void ExpectAtMore(Session& s, const std::vector<std::string>& lines) {
  ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
  s.WaitQuiet();
  ExpectMessageScreen(s, lines);
  EXPECT_EQ(s.Cursor(), std::make_pair(MoreRow(lines), 43));
  EXPECT_TRUE(s.Running());
}

// A key at the MORE pause ends the run with exit code 0; the screen keeps
// the message and the shell's prompt starts on the row below.
void ExpectNormalEnd(Session& s, const std::vector<std::string>& lines) {
  s.Type("x");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
  ExpectMessageScreen(s, lines);
  EXPECT_EQ(s.Cursor(), std::make_pair(MoreRow(lines) + 1, 1));
}

// A run that stops with error 5 before it shows anything below the menu.
void ExpectStopWith005(Session& s) {
  EXPECT_EQ(s.WaitExit(), 5);
  EXPECT_TRUE(std::regex_match(s.Stdout(), kError005)) << ::testing::PrintToString(s.Stdout());
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(s.Row(6), kMenuText);
  for (int row = 7; row <= 25; ++row) EXPECT_EQ(s.Row(row), "") << "row " << row;
}

// ---- A normal uninstall -----------------------------------------------------

TEST(Uninstall, RemovesTheEntryTheModuleFilesTheInstallerAndTheFolder) {
  Installed f;
  Tree want = f.Now();
  Session s(f.Options());
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  // At the pause the list is rewritten and the module files are gone; the
  // installer and its folder go only as the program ends.
  want["LORD/3RDPARTY.DAT"] = kSampleList;
  EraseModuleFiles(want);
  EXPECT_EQ(TreeDiff(f.Now(), want), "");
  ExpectNormalEnd(s, kDone);
  EraseUnder(want, "LORD/KELMOOR/");
  EXPECT_EQ(TreeDiff(f.Now(), want), "");  // LOGNOW.TXT keeps the announcement
}

// ---- What the rewritten list holds -------------------------------------------

TEST(UninstallList, EveryCopyOfTheEntryGoesAndEveryOtherLineStays) {
  const std::string a = "C:\\LORD\\BRIARWD\\BRIARWD.EXE *\r\n`@Briarwood Stables\r\n";
  const std::string b = "C:\\LORD\\SALTMRSH\\SALTMRSH.EXE *\r\n`@The Saltmarsh Docks\r\n";
  const std::string long1(300, 'x'), long2 = std::string(299, 'y') + "z";
  std::string huge;  // more than the block the kept lines are gathered in
  for (int i = 0; huge.size() < 100000; ++i) huge += std::to_string(i) + ",";
  // Five other modules' entries, more than the 128 bytes an append reaches.
  std::string others;
  for (const char* m : {"ONE", "TWO", "THREE", "FOUR", "FIVE"})
    others += std::string("C:\\LORD\\") + m + "\\" + m + ".EXE *\r\n`@Module " + m + "\r\n";
  const std::string reach(127, '-');  // a mark with these after it lies in an append's reach
  struct Case {
    const char* name;
    std::string list, want;
  } cases[] = {
      {"the last two lines", a + b + kEntry, a + b},
      {"twice in a row", a + kEntry + kEntry, a},
      {"in the middle", a + kEntry + b, a + b},
      {"at the start", kEntry + a, a},
      {"the entry line last, without a name line", a + kEntryLine + "\r\n", a},
      {"the entry line last, without a line end", a + kEntryLine, a},
      {"the line after it goes whatever it holds", kEntryLine + "\r\n" + b + a, "`@The Saltmarsh Docks\r\n" + a},
      {"an entry line as the name line of another", kEntryLine + "\r\n" + kEntry + a, kNameLine + "\r\n" + a},
      {"changed letter case", a + "C:\\LORD\\KELMOOR\\kelmoor.exe *\r\n" + kNameLine + "\r\n",
       a + "C:\\LORD\\KELMOOR\\kelmoor.exe *\r\n" + kNameLine + "\r\n"},
      {"a trailing blank", a + kEntryLine + " \r\n" + kNameLine + "\r\n",
       a + kEntryLine + " \r\n" + kNameLine + "\r\n"},
      {"a leading blank", " " + kEntry, " " + kEntry},
      {"the entry line as the start of a longer line", kEntryLine + "X\r\n" + kNameLine + "\r\n",
       kEntryLine + "X\r\n" + kNameLine + "\r\n"},
      {"the name line alone stays", a + kNameLine + "\r\n", a + kNameLine + "\r\n"},
      {"an empty list", "", ""},
      {"empty lines stay", "\r\n\r\n" + kEntry + "\r\n", "\r\n\r\n\r\n"},
      {"no line end at the end", a + "C:\\DOORS\\LAST.EXE *", a + "C:\\DOORS\\LAST.EXE *\r\n"},
      {"a Ctrl-Z ends the list", a + kEntry + "\x1a" + b, a},
      {"an early Ctrl-Z and every byte after it stay", a + kEntry + "\x1a" + others, a + "\x1a" + others},
      {"an early Ctrl-Z after a line without its end", a + "C:\\DOORS\\X\x1a.EXE *\r\n" + others,
       a + "C:\\DOORS\\X\r\n\x1a.EXE *\r\n" + others},
      {"an entry after an early Ctrl-Z stays", a + "\x1a" + others + kEntry, a + "\x1a" + others + kEntry},
      {"a Ctrl-Z 129 bytes before the end is early", a + "\x1a-" + reach, a + "\x1a-" + reach},
      {"a Ctrl-Z 128 bytes before the end is not", a + "\x1a" + reach, a},
      {"a Ctrl-Z inside a line", a + "C:\\DOORS\\X\x1a.EXE *\r\n" + b, a + "C:\\DOORS\\X\r\n"},
      {"a lone CR ends a line, a lone LF does not", "one\rtwo\nthree\r\n" + kEntry, "one\r\ntwo\nthree\r\n"},
      {"lines of 300 characters whole", long1 + "\r\n" + kEntry + long2 + "\r\n" + long1,
       long1 + "\r\n" + long2 + "\r\n" + long1 + "\r\n"},
      {"a line longer than 64 KiB whole", a + huge + "\r\n" + kEntry + b, a + huge + "\r\n" + b},
      {"bytes above 127 unchanged", "C:\\LORD\\\x8e\xe1\\X.EXE *\r\n`@\x80\xff\r\n" + kEntry,
       "C:\\LORD\\\x8e\xe1\\X.EXE *\r\n`@\x80\xff\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed f(c.list);
    Tree want = f.Now();
    Session s(f.Options());
    StartUninstall(s);
    ExpectAtMore(s, kDone);
    ExpectNormalEnd(s, kDone);
    want["LORD/3RDPARTY.DAT"] = TreeEntry(c.want);
    EraseUnder(want, "LORD/KELMOOR/");
    EXPECT_EQ(TreeDiff(f.Now(), want), "");
  }
}

// ---- The two handled failures ------------------------------------------------

TEST(Uninstall, HandledFailuresShowTheirMessageAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(const HostFolder&)> arrange;
    std::vector<std::string> message;
  } cases[] = {
      {"KELMOOR.CFG missing", [](const HostFolder& h) { fs::remove(h.module / "KELMOOR.CFG"); },
       kNoConfig},
      {"KELMOOR.CFG a folder",
       [](const HostFolder& h) {
         fs::remove(h.module / "KELMOOR.CFG");
         fs::create_directory(h.module / "KELMOOR.CFG");
       },
       kNoConfig},
      // An empty host directory names the list in the root of the drive.
      {"KELMOOR.CFG empty", [](const HostFolder& h) { WriteBytes(h.module / "KELMOOR.CFG", ""); },
       kNoList},
      {"3RDPARTY.DAT missing", [](const HostFolder& h) { fs::remove(h.lord / "3RDPARTY.DAT"); },
       kNoList},
      {"3RDPARTY.DAT a folder",
       [](const HostFolder& h) {
         fs::remove(h.lord / "3RDPARTY.DAT");
         fs::create_directory(h.lord / "3RDPARTY.DAT");
       },
       kNoList},
      {"KELMOOR.CFG names another folder",
       [](const HostFolder& h) { WriteBytes(h.module / "KELMOOR.CFG", ConfigText("C:\\GAMES\\LORD")); },
       kNoList},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed f;
    c.arrange(f.host);
    const Tree before = f.Now();
    Session s(f.Options());
    StartUninstall(s);
    ExpectAtMore(s, c.message);
    EXPECT_EQ(TreeDiff(f.Now(), before), "");
    ExpectNormalEnd(s, c.message);
    EXPECT_EQ(TreeDiff(f.Now(), before), "");
  }
}

TEST(Uninstall, EmptyFirstConfigLineUsesTheRootOfTheDrive) {
  // The list is then \3RDPARTY.DAT, and the clean-up tries to remove
  // \KELMOOR: both in the root of the current drive.
  Installed f(std::string(kSampleList) + kEntry, ConfigText(""));
  WriteBytes(f.dir.path() / "3RDPARTY.DAT",
             "\\KELMOOR\\KELMOOR.EXE *\r\n" + kNameLine + "\r\nC:\\DOORS\\X.EXE *\r\n`@Other\r\n");
  fs::create_directory(f.dir.path() / "KELMOOR");
  Tree want = f.Now();
  Session s(f.Options());
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  ExpectNormalEnd(s, kDone);
  want["3RDPARTY.DAT"] = "C:\\DOORS\\X.EXE *\r\n`@Other\r\n";
  want.erase("KELMOOR/");
  EraseModuleFiles(want);
  want.erase("LORD/KELMOOR/KMSETUP.EXE");
  EXPECT_EQ(TreeDiff(f.Now(), want), "");  // LORD\3RDPARTY.DAT untouched, LORD\KELMOOR stays
}

// ---- What lies in the module folder ------------------------------------------

TEST(Uninstall, ModuleFolderContents) {
  struct Case {
    const char* name;
    std::string installer;  // the name the installer is started under
    std::function<void(const HostFolder&)> arrange;
    std::function<void(Tree&)> expect;  // applied after the list is rewritten
  } cases[] = {
      {"some files missing, a folder named like a module file", "KMSETUP.EXE",
       [](const HostFolder& h) {
         fs::remove(h.module / "KELMOOR.DOC");
         fs::remove(h.module / "LOCCHAT.TXT");
         fs::remove(h.module / "BARPLYR.DAT");
         fs::create_directory(h.module / "BARPLYR.DAT");
       },
       [](Tree& t) {
         for (const char* name : {"KELMOOR.EXE", "KELMOOR.CFG", "KMSETUP.EXE"})
           t.erase(std::string("LORD/KELMOOR/") + name);
       }},
      {"a leftover TEMP.FIL", "KMSETUP.EXE",
       [](const HostFolder& h) {
         std::string junk;
         for (int i = 0; i < 40; ++i) junk += "left over from an earlier run " + std::to_string(i) + "\r\n";
         WriteBytes(h.module / "TEMP.FIL", junk + kEntry);
       },
       [](Tree& t) { EraseUnder(t, "LORD/KELMOOR/"); }},
      {"one more file: the folder stays", "KMSETUP.EXE",
       [](const HostFolder& h) { WriteBytes(h.module / "README.TXT", "sysop's notes\r\n"); },
       [](Tree& t) {
         EraseModuleFiles(t);
         t.erase("LORD/KELMOOR/KMSETUP.EXE");
       }},
      {"host names in lower case", "kmsetup.exe",
       [](const HostFolder& h) {
         for (const char* name : {"KMSETUP.EXE", "BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE",
                                  "KELMOOR.CFG", "LOCCHAT.TXT"}) {
           std::string lower = name;
           for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
           fs::rename(h.module / name, h.module / lower);
         }
       },
       [](Tree& t) { EraseUnder(t, "LORD/KELMOOR/"); }},
      {"the installer under another name", "SETUP.EXE",
       [](const HostFolder& h) { fs::rename(h.installer, h.module / "SETUP.EXE"); },
       [](Tree& t) { EraseModuleFiles(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed f;
    c.arrange(f.host);
    Tree want = f.Now();
    Session s(f.Options(c.installer));
    StartUninstall(s);
    ExpectAtMore(s, kDone);
    ExpectNormalEnd(s, kDone);
    want["LORD/3RDPARTY.DAT"] = kSampleList;
    c.expect(want);
    EXPECT_EQ(TreeDiff(f.Now(), want), "");
  }
}

TEST(Uninstall, SecondUninstallAfterACompleteOneFindsNoConfiguration) {
  // Under another name the installer stays, and its folder with it.
  Installed f;
  fs::rename(f.host.installer, f.host.module / "SETUP.EXE");
  {
    Session s(f.Options("SETUP.EXE"));
    StartUninstall(s);
    ExpectAtMore(s, kDone);
    ExpectNormalEnd(s, kDone);
  }
  const Tree after_first = f.Now();
  ASSERT_TRUE(after_first.contains("LORD/KELMOOR/SETUP.EXE"));
  Session s(f.Options("SETUP.EXE"));
  StartUninstall(s);
  ExpectAtMore(s, kNoConfig);
  ExpectNormalEnd(s, kNoConfig);
  EXPECT_EQ(TreeDiff(f.Now(), after_first), "");
}

// ---- Failed erases, and a break at the end -----------------------------------

TEST(Uninstall, ReadOnlyModuleFileStopsAfterTheListIsRewritten) {
  Installed f;
  Tree want = f.Now();
  fs::permissions(f.host.module / "KELMOOR.EXE", fs::perms(0444));
  Session s(f.Options());
  StartUninstall(s);
  ExpectStopWith005(s);
  // The files before it in the order are gone; the clean-up does nothing.
  want["LORD/3RDPARTY.DAT"] = kSampleList;
  want.erase("LORD/KELMOOR/BARPLYR.DAT");
  want.erase("LORD/KELMOOR/KELMOOR.DOC");
  EXPECT_EQ(TreeDiff(f.Now(), want), "");
}

TEST(Uninstall, ReadOnlyInstallerStopsTheCleanUpWith005) {
  Installed f;
  Tree want = f.Now();
  fs::permissions(f.host.installer, fs::perms(0555));
  Session s(f.Options());
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  s.Type("x");
  EXPECT_EQ(s.WaitExit(), 5);
  // One message: the handler is not run a second time.
  EXPECT_TRUE(std::regex_match(s.Stdout(), kError005)) << ::testing::PrintToString(s.Stdout());
  EXPECT_TRUE(s.TerminalSettingsRestored());
  ExpectMessageScreen(s, kDone);
  want["LORD/3RDPARTY.DAT"] = kSampleList;
  EraseModuleFiles(want);
  EXPECT_EQ(TreeDiff(f.Now(), want), "");  // the installer and its folder stay
}

TEST(Uninstall, BreakAtTheMorePauseStillCleansUp) {
  struct Case {
    const char* name;
    std::function<void(Session&)> press;
  } cases[] = {
      {"Ctrl-\\", [](Session& s) { s.Type("\x1c"); }},
      {"SIGTERM", [](Session& s) { s.Signal(SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installed f;
    Tree want = f.Now();
    Session s(f.Options());
    StartUninstall(s);
    ExpectAtMore(s, kDone);
    c.press(s);
    EXPECT_EQ(s.WaitExit(), 255);
    EXPECT_EQ(s.Stdout(), "");
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(s.Row(11), std::string(36, ' ') + "<MORE>^C");
    EXPECT_EQ(WrongColours(s, 11, 43, 44, 3), "");
    EXPECT_EQ(s.Cursor(), std::make_pair(12, 1));
    want["LORD/3RDPARTY.DAT"] = kSampleList;
    EraseUnder(want, "LORD/KELMOOR/");
    EXPECT_EQ(TreeDiff(f.Now(), want), "");
  }
}

// ---- How the host's list file is replaced ------------------------------------

TEST(UninstallListFile, KeepsItsHostNameModeAndOwner) {
  Installed f;
  const fs::path list = f.host.lord / "3rdparty.dat";
  fs::rename(f.host.lord / "3RDPARTY.DAT", list);
  fs::permissions(list, fs::perms(0640));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(list.c_str(), 1234, 2345), 0);
  }
  Tree want = f.Now();
  Session s(f.Options());
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  ExpectNormalEnd(s, kDone);
  want["LORD/3rdparty.dat"] = kSampleList;  // one file, no 3RDPARTY.DAT beside it
  EraseUnder(want, "LORD/KELMOOR/");
  EXPECT_EQ(TreeDiff(f.Now(), want), "");
  EXPECT_EQ(Mode(list), 0640u);
  struct stat st {};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, root ? 1234u : geteuid());
  EXPECT_EQ(st.st_gid, root ? 2345u : getegid());
}

TEST(UninstallListFile, ReadOnlyListStopsWith005AndStaysAsItWas) {
  Installed f;
  fs::permissions(f.host.lord / "3RDPARTY.DAT", fs::perms(0444));
  Tree want = f.Now();
  Session s(f.Options());
  StartUninstall(s);
  ExpectStopWith005(s);
  // Only the new list, still in TEMP.FIL, is left behind.
  want["LORD/KELMOOR/TEMP.FIL"] = kSampleList;
  EXPECT_EQ(TreeDiff(f.Now(), want), "");
  EXPECT_EQ(Mode(f.host.lord / "3RDPARTY.DAT"), 0444u);
}

TEST(UninstallListFile, ListOnAnotherDriveIsReplaced) {
  // The module folder on C:, the host game on D:, another file system where
  // one is at hand.
  Installed f(std::string(kSampleList) + kEntry, ConfigText("D:\\LORD"));
  OtherDriveDir d;
  fs::create_directory(d.path() / "LORD");
  const fs::path list = d.path() / "LORD" / "3RDPARTY.DAT";
  WriteBytes(list, std::string(kSampleList) + "D:\\LORD\\KELMOOR\\KELMOOR.EXE *\r\n" + kNameLine + "\r\n");
  fs::permissions(list, fs::perms(0640));
  Tree want_c = f.Now();
  RunOptions o = f.Options();
  o.drives.push_back({'D', d.path()});
  Session s(o);
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  ExpectNormalEnd(s, kDone);
  EXPECT_EQ(TreeDiff(SnapshotTree(d.path()), Tree{{"LORD/", ""}, {"LORD/3RDPARTY.DAT", kSampleList}}), "");
  EXPECT_EQ(Mode(list), 0640u);
  // C:'s own list is not touched; the clean-up looks for D:\LORD\KELMOOR,
  // so the emptied module folder on C: stays.
  EraseModuleFiles(want_c);
  want_c.erase("LORD/KELMOOR/KMSETUP.EXE");
  EXPECT_EQ(TreeDiff(f.Now(), want_c), "");
}

// ---- After an install killed at its rename ----------------------------------

// An install killed between naming its new KELMOOR.CFG and renaming it over
// the old one leaves the named copy, hidden, in the module folder; the next
// uninstall removes it with the module's files, so that the folder can go.
TEST(Uninstall, RemovesTheCopyAnInstallKilledAtItsRenameLeft) {
  if (KmsetupBinary() != fs::path(KMSETUP_BINARY))
    GTEST_SKIP() << "kills at a call through the preloaded fault library, which a static binary does not take";
  Installed f;
  Tree want = f.Now();
  {
    RunOptions o = f.Options();
    o.env = {std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY, "KM_FAULT_CALL=renameat2", "KM_FAULT_N=1",
             "KM_FAULT_ACTION=kill", "ASAN_OPTIONS=verify_asan_link_order=0"};
    Session s(o);
    const std::pair<const char*, const char*> steps[] = {
        {kMenuText, "i"},
        {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
        {"Enter your first name (Sysop):", "Second\r"},
        {"Enter your last name (Sysop):", "Try\r"},
        {"Enter name of BBS:", "Example BBS\r"},
        {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
    };
    for (const auto& [prompt, keys] : steps) {
      ASSERT_TRUE(s.WaitForText(prompt)) << s.Screen();
      s.Type(keys);
    }
    ASSERT_EQ(s.WaitExit(), 128 + SIGKILL) << s.Screen();
  }
  std::vector<std::string> hidden;
  for (const auto& item : fs::directory_iterator(f.host.module))
    if (item.path().filename().string().starts_with(".KELMOOR.CFG.kmsetup-")) hidden.push_back(item.path());
  ASSERT_EQ(hidden.size(), 1u) << "the killed install left no named copy";
  // The old configuration stands; the list and the news come after it.
  Tree killed = want;
  killed["LORD/KELMOOR/" + fs::path(hidden[0]).filename().string()] = ConfigText("C:\\LORD", "Second", "Try");
  ASSERT_EQ(TreeDiff(f.Now(), killed), "");

  Session s(f.Options());
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  ExpectNormalEnd(s, kDone);
  want["LORD/3RDPARTY.DAT"] = kSampleList;
  EraseUnder(want, "LORD/KELMOOR/");
  EXPECT_EQ(TreeDiff(f.Now(), want), "") << "the module folder and everything in it go";
}

// ---- Killed while the list is rewritten --------------------------------------

const char* const kStrace = "/usr/bin/strace";

struct TracedCall {
  std::string name;
  int ordinal = 0;   // among the calls of that name, from 1
  std::string call;  // name and arguments, every number as '#'
};

std::string Normalised(const std::string& s) {
  return std::regex_replace(s, std::regex("[0-9]+"), "#");
}

// The system calls of an strace log, in order, with the run's own folders
// named by `folders` (host path, then what stands for it).
std::vector<TracedCall> ParseTrace(std::string log,
                                   const std::vector<std::pair<std::string, std::string>>& folders) {
  for (const auto& [host, name] : folders)
    for (std::size_t at = 0; !host.empty() && (at = log.find(host, at)) != std::string::npos;)
      log.replace(at, host.size(), name);
  std::vector<TracedCall> calls;
  std::map<std::string, int> counts;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    start = end + 1;
    const std::size_t paren = line.find('(');
    if (line.empty() || line[0] == '-' || line[0] == '+' || paren == std::string::npos) continue;
    TracedCall c;
    c.name = line.substr(0, paren);
    c.ordinal = ++counts[c.name];
    std::string call = line.substr(0, line.rfind(" = "));
    while (!call.empty() && call.back() == ' ') call.pop_back();
    c.call = Normalised(call);
    calls.push_back(c);
  }
  return calls;
}

// The call a run was killed at is shown without the arguments the kernel
// would have filled in.
bool KilledAt(const TracedCall& killed, const TracedCall& target) {
  std::string shown = killed.call.substr(0, killed.call.find("<unfinished ...>"));
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return killed.name == target.name && killed.ordinal == target.ordinal &&
         target.call.starts_with(shown);
}

// One folder for one run of the sweep: the list on C: or on a drive D:.
struct SweepFolder {
  Installed installed;
  std::unique_ptr<OtherDriveDir> d;
  fs::path list;
  std::string old_list, new_list = kSampleList;
  explicit SweepFolder(bool other_drive)
      : installed(std::string(kSampleList) + kEntry, ConfigText(other_drive ? "D:\\LORD" : "C:\\LORD")) {
    list = installed.host.lord / "3RDPARTY.DAT";
    old_list = std::string(kSampleList) + kEntry;
    if (other_drive) {
      d = std::make_unique<OtherDriveDir>();
      fs::create_directory(d->path() / "LORD");
      list = d->path() / "LORD" / "3RDPARTY.DAT";
      old_list = std::string(kSampleList) + "D:\\LORD\\KELMOOR\\KELMOOR.EXE *\r\n" + kNameLine + "\r\n";
      WriteBytes(list, old_list);
    }
  }
  // The installer under strace, killed by `inject` if given.
  RunOptions Traced(const fs::path& log, const std::string& inject) const {
    RunOptions o = installed.Options();
    o.args = {"-o", log.string(), "-s", "512"};
    if (!inject.empty()) o.args.insert(o.args.end(), {"-e", "inject=" + inject});
    o.args.insert(o.args.end(), {"--", o.program.string()});
    o.program = kStrace;
    if (d) o.drives.push_back({'D', d->path()});
    return o;
  }
  std::vector<TracedCall> Calls(const fs::path& log) const {
    std::optional<std::string> text = ReadBytes(log);
    if (!text) return {};
    return ParseTrace(*text, {{installed.dir.path().string(), "<C>"},
                              {d ? d->path().string() : "", "<D>"}});
  }
};

TEST(UninstallListFile, KilledAtEveryStepOfTheRewriteLeavesTheOldOrTheNewList) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "starts the program under strace, not the program under $KM_E2E_RUNNER";
  ASSERT_TRUE(fs::exists(kStrace)) << "needs strace (tools/deps.sh strace)";
  for (bool other_drive : {false, true}) {
    SCOPED_TRACE(other_drive ? "list on D:" : "list on C:");
    TempDir logs;
    // A run to the end shows the calls from the creation of TEMP.FIL to the
    // first module file's erase.
    std::vector<TracedCall> window;
    {
      SweepFolder f(other_drive);
      Session s(f.Traced(logs.path() / "whole.log", ""));
      StartUninstall(s);
      ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
      s.Type("x");
      ASSERT_EQ(s.WaitExit(), 0);
      ASSERT_EQ(ReadBytes(f.list), f.new_list);
      std::vector<TracedCall> calls = f.Calls(logs.path() / "whole.log");
      auto first = std::find_if(calls.begin(), calls.end(), [](const TracedCall& c) {
        return c.call.find("TEMP.FIL") != std::string::npos && c.call.find("O_CREAT") != std::string::npos;
      });
      auto last = std::find_if(first, calls.end(), [](const TracedCall& c) {
        return c.name.starts_with("unlink") && c.call.find("BARPLYR.DAT") != std::string::npos;
      });
      ASSERT_NE(first, calls.end()) << "TEMP.FIL is never created";
      ASSERT_NE(last, calls.end()) << "BARPLYR.DAT is never erased";
      // The memory the process asks for is no step of the rewrite, and its
      // addresses change from run to run.
      std::copy_if(first, last + 1, std::back_inserter(window), [](const TracedCall& c) {
        return c.name != "brk" && !c.name.starts_with("mmap") && c.name != "munmap" && c.name != "mremap";
      });
    }
    ASSERT_GE(window.size(), 6u);
    // Killed before each of those calls in turn: the list is whole, and once
    // it is the new one it stays so.
    bool seen_new = false;
    int old_count = 0;
    for (const TracedCall& target : window) {
      SCOPED_TRACE(target.call + " (#" + std::to_string(target.ordinal) + ")");
      SweepFolder f(other_drive);
      const fs::path log = logs.path() / "kill.log";
      Session s(f.Traced(log, target.name + ":signal=KILL:when=" + std::to_string(target.ordinal)));
      StartUninstall(s);
      std::optional<int> code = s.WaitExit(10000);
      ASSERT_EQ(code, 128 + SIGKILL) << s.Screen();
      std::vector<TracedCall> calls = f.Calls(log);
      ASSERT_FALSE(calls.empty());
      EXPECT_TRUE(KilledAt(calls.back(), target)) << "killed at " << calls.back().call;
      std::optional<std::string> list = ReadBytes(f.list);
      ASSERT_TRUE(list == f.old_list || list == f.new_list) << ::testing::PrintToString(list);
      if (list == f.new_list) {
        seen_new = true;
      } else {
        EXPECT_FALSE(seen_new) << "the old list came back";
        ++old_count;
      }
    }
    EXPECT_TRUE(seen_new);
    EXPECT_GT(old_count, 0);
  }
}

// The host refuses the rename that would put the new list in place: the run
// stops with the host's error, the old list stays, and no copy of the new
// one is left beside it.
TEST(UninstallListFile, RefusedRenameStopsWithTheHostsErrorAndKeepsTheOldList) {
  if (KmsetupBinary() != fs::path(KMSETUP_BINARY))
    GTEST_SKIP() << "fails a call through the preloaded fault library, which a static binary does not take";
  for (bool other_drive : {false, true}) {
    SCOPED_TRACE(other_drive ? "list on D:" : "list on C:");
    SweepFolder f(other_drive);
    RunOptions o = f.installed.Options();
    if (f.d) o.drives.push_back({'D', f.d->path()});
    o.env = {"LD_PRELOAD=" KM_FAULT_LIBRARY, "KM_FAULT_CALL=renameat2", "KM_FAULT_N=1", "KM_FAULT_ERRNO=EACCES",
             // In the sanitizer build the library comes before the sanitizer's runtime.
             "ASAN_OPTIONS=verify_asan_link_order=0"};
    Session s(o);
    StartUninstall(s);
    ExpectStopWith005(s);
    EXPECT_EQ(ReadBytes(f.list), f.old_list);
    for (const fs::directory_entry& e : fs::directory_iterator(f.list.parent_path()))
      EXPECT_NE(e.path().filename().string()[0], '.') << "left behind: " << e.path();
    EXPECT_TRUE(fs::exists(f.installed.host.module / "KELMOOR.CFG"));
  }
}

// The path a descriptor stands for in a call traced with -y: write(#<path>, ...).
std::string DescriptorPath(const std::string& call) {
  const std::size_t start = call.find("(#<");
  if (start == std::string::npos) return "";
  std::size_t end = call.find(">, ", start);
  // A file with no name yet: write(#<dir/#inode>(deleted), ...).
  const std::size_t unnamed = call.find(">(deleted)", start);
  if (unnamed != std::string::npos && (end == std::string::npos || unnamed < end))
    return call.substr(start + 3, unnamed - start - 3) + " (deleted)";
  if (end == std::string::npos) end = call.rfind(">)");
  if (end == std::string::npos || end < start + 3) return "";
  return call.substr(start + 3, end - start - 3);
}

// The paths a traced call names, in order: a quoted path, or a folder's
// descriptor (which -y shows as #<folder>) with the name quoted after it.
std::vector<std::string> NamedPaths(const std::string& call) {
  std::vector<std::string> paths;
  // (The run's folders stand as <C> and <D> inside the descriptor's <...>.)
  static const std::regex kPath("(?:#<((?:<[CD]>|[^<>])*)>, )?\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(call.begin(), call.end(), kPath); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    paths.push_back((*it)[1].matched && !name.starts_with("/") ? std::string((*it)[1]) + "/" + name : name);
  }
  return paths;
}

// A kill leaves the page cache alone, so the sweep above cannot see a flush
// left out; the order of the calls can. The new list's last bytes reach the
// disk before the rename puts it in the list's place, and the folder's
// entries after it.
TEST(UninstallListFile, TheNewListIsOnTheDiskBeforeItTakesTheListsPlace) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "traces the program's calls, not those of $KM_E2E_RUNNER";
  ASSERT_TRUE(fs::exists(kStrace)) << "needs strace (tools/deps.sh strace)";
  for (bool other_drive : {false, true}) {
    SCOPED_TRACE(other_drive ? "list on D:" : "list on C:");
    TempDir logs;
    SweepFolder f(other_drive);
    RunOptions o = f.Traced(logs.path() / "run.log", "");
    o.args.insert(o.args.begin(), "-y");
    Session s(o);
    StartUninstall(s);
    ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
    s.Type("x");
    ASSERT_EQ(s.WaitExit(), 0);
    ASSERT_EQ(ReadBytes(f.list), f.new_list);
    const std::vector<TracedCall> calls = f.Calls(logs.path() / "run.log");
    const std::string list = Normalised(std::string(other_drive ? "<D>" : "<C>") + "/LORD/3RDPARTY.DAT");
    const auto rename = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& c) {
      const std::vector<std::string> paths = NamedPaths(c.call);
      return c.name.starts_with("rename") && paths.size() == 2 && paths[1] == list;
    });
    ASSERT_NE(rename, calls.end()) << "nothing is renamed over " << list;
    // The names the new list had before: each of an earlier rename to one of
    // them. A copy made as an unnamed file gets its name by a link; until
    // then its descriptor stands for "#<inode> (deleted)" in that folder.
    std::set<std::string> names = {NamedPaths(rename->call)[0]};
    std::string linked_folder;
    for (auto c = std::make_reverse_iterator(rename); c != calls.rend(); ++c) {
      const std::vector<std::string> paths = NamedPaths(c->call);
      if (c->name.starts_with("rename") && paths.size() == 2 && names.count(paths[1]) != 0) names.insert(paths[0]);
      if (c->name.starts_with("link") && !paths.empty() && names.count(paths.back()) != 0)
        linked_folder = paths.back().substr(0, paths.back().rfind('/'));
    }
    const std::string source = *names.begin();
    const auto is_source = [&](const std::string& path) {
      return names.count(path) != 0 ||
             (!linked_folder.empty() && path.starts_with(linked_folder + "/#") && path.ends_with("(deleted)"));
    };
    const auto is_flush_of = [&](const std::string& path) {
      return [&, path](const TracedCall& c) {
        if (c.name != "fsync" && c.name != "fdatasync") return false;
        return path == source ? is_source(DescriptorPath(c.call)) : DescriptorPath(c.call) == path;
      };
    };
    const auto last_write = std::find_if(std::make_reverse_iterator(rename), calls.rend(), [&](const TracedCall& c) {
      return c.name.starts_with("write") && is_source(DescriptorPath(c.call));
    });
    ASSERT_NE(last_write, calls.rend()) << "no bytes are written to " << source;
    EXPECT_NE(std::find_if(last_write.base(), rename, is_flush_of(source)), rename)
        << source << " is not flushed between its last write and its rename over the list";
    const std::string folder = list.substr(0, list.rfind('/'));
    EXPECT_NE(std::find_if(rename + 1, calls.end(), is_flush_of(folder)), calls.end())
        << "the list's folder is not flushed after the rename";
  }
}

// ---- The README's sample ------------------------------------------------------

TEST(UninstallSample, InstallThenUninstallWithTheRunCommand) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "runs a script that starts the program, not the program under $KM_E2E_RUNNER";
  // tools/run-sample.sh as the README gives it, copied into a scratch tree
  // whose build folder already holds the program, so the run neither builds
  // nor touches the work tree's own build and sample.
  const fs::path source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  ASSERT_TRUE(fs::exists(source / "tools" / "run-sample.sh")) << source;
  TempDir tree;
  fs::create_directories(tree.path() / "tools");
  fs::create_directories(tree.path() / "build");
  fs::create_directories(tree.path() / "bin");
  for (const char* script : {"run-sample.sh", "deps.sh"})
    fs::copy_file(source / "tools" / script, tree.path() / "tools" / script);
  fs::copy_file(KmsetupBinary(), tree.path() / "build" / "kmsetup");
  WriteBytes(tree.path() / "bin" / "cmake", "#!/bin/sh\nexit 0\n");
  fs::permissions(tree.path() / "bin" / "cmake", fs::perms(0755));
  const char* path = std::getenv("PATH");
  auto run = [&](const std::vector<std::string>& args) {
    RunOptions o;
    o.program = "/bin/bash";
    o.args = {(tree.path() / "tools" / "run-sample.sh").string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.cwd = tree.path();
    o.env = {"PATH=" + (tree.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
    return o;
  };
  const fs::path lord = tree.path() / "sample" / "C" / "LORD";

  // The first run makes the sample; Q leaves it as made.
  {
    Session s(run({"--fresh"}));
    ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen() << s.Stderr();
    s.Type("q");
    ASSERT_EQ(s.WaitExit(), 0) << s.Stderr();
  }
  const Tree before = SnapshotTree(lord);
  ASSERT_TRUE(before.contains("KELMOOR/KMSETUP.EXE"));

  {
    Session s(run({}));
    ASSERT_TRUE(s.WaitForRowText(6, kMenuText)) << s.Screen();
    s.Type("i");
    const std::pair<const char*, const char*> answers[] = {
        {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
        {"Enter your first name (Sysop):", "First\r"},
        {"Enter your last name (Sysop):", "Last\r"},
        {"Enter name of BBS:", "Example BBS\r"},
        {"PCB14):", "DOORSYS\r"},
    };
    for (const auto& [prompt, answer] : answers) {
      ASSERT_TRUE(s.WaitForText(prompt)) << s.Screen();
      s.Type(answer);
    }
    ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
    s.Type("x");
    ASSERT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(ReadBytes(lord / "3RDPARTY.DAT"), before.at("3RDPARTY.DAT") + kEntry);
  }

  Session s(run({}));
  StartUninstall(s);
  ExpectAtMore(s, kDone);
  s.Type("x");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_NE(s.Stdout().find("kmsetup ended with exit code 0"), std::string::npos) << s.Stdout();
  Tree want = before;
  EraseUnder(want, "KELMOOR/");
  want["LOGNOW.TXT"] += "`%***\r\n`2A new addition to the realm: `@Kelmoor Tavern`2!\r\n`%***\r\n";
  EXPECT_EQ(TreeDiff(SnapshotTree(lord), want), "");
}

}  // namespace
