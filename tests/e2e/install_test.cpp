// The install as a sysop meets it in a terminal: the dialogue and the screen
// it leaves, the records written into the host game's folder byte for byte,
// and every way an install ends early.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string kDirPrompt = "Enter LORD Directory (ex. C:\\LORD): ";
const std::string kFirstPrompt = "Enter your first name (Sysop): ";
const std::string kLastPrompt = "Enter your last name (Sysop): ";
const std::string kBbsNamePrompt = "Enter name of BBS: ";
const std::string kTypePrompt1 =
    "Enter BBS Type (DOORSYS, PCB15, RBBS, QUICK, SPITFIRE, 2AM, TRIBBS,";
const std::string kTypePrompt2 = "WWIV, PHOENIX, DORINFO1, PCB14): ";
const std::string kSetup = "Setup will now create the IGM...";
const std::string kInvalid = "Invalid Directory!";
const std::string kNoModule[3] = {"KELMOOR subdirectory does not exist.",
                                  "Game files must be unzipped into the KELMOOR",
                                  "subdirectory under LORD."};
const std::string kMoreRow = std::string(36, ' ') + "<MORE>";

const std::string kAnnouncement = kAnnouncementText;

const char* const kError002 = R"(Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)";
const char* const kError005 = R"(Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)";

struct Answers {
  std::string first, last, bbs_name, bbs_type;
};
const Answers kSysop = {"First", "Last", "Example BBS", "DOORSYS"};

std::string Config(const std::string& lord_dir, const Answers& a) {
  return ConfigText(lord_dir, a.first, a.last, a.bbs_name, a.bbs_type);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A listing of a folder tree: every entry with its bytes (large files by
// size and hash) and whether it is read-only.
using Tree = std::map<std::string, std::string>;

std::string Describe(const std::string& bytes, bool read_only) {
  std::string d = read_only ? "[read-only] " : "";
  if (bytes.size() <= 4096) return d + bytes;
  return d + std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
}

std::string Key(const fs::path& root, const fs::path& p) {
  return fs::relative(p, root).generic_string();
}

Tree Listing(const fs::path& root) {
  Tree t;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    if (e.is_directory()) {
      t[Key(root, e.path())] = "<dir>";
      continue;
    }
    // A FIFO or device is told by its kind, never opened.
    if (!e.is_regular_file()) {
      t[Key(root, e.path())] = "<special>";
      continue;
    }
    bool read_only = (e.status().permissions() & fs::perms::owner_write) == fs::perms::none;
    std::optional<std::string> bytes = ReadBytes(e.path());
    t[Key(root, e.path())] = bytes ? Describe(*bytes, read_only) : "<unreadable>";
  }
  return t;
}

// `t` with the given files holding the given bytes (new files included).
Tree With(Tree t, const fs::path& root, const std::vector<std::pair<fs::path, std::string>>& files) {
  for (const auto& [path, bytes] : files) t[Key(root, path)] = Describe(bytes, false);
  return t;
}

// A host game folder in a fresh temporary folder mapped as drive C:; the
// installer runs as KMSETUP.EXE from the module folder.
struct Host {
  TempDir temp;
  HostFolder folder;

  explicit Host(const std::string& lord = "LORD", const std::string& module = "KELMOOR")
      : folder(MakeHostFolder(temp.path(), lord, module)) {}

  RunOptions Options(int rows = 25) const {
    RunOptions o;
    o.program = folder.installer;
    o.cwd = folder.module;
    o.drives = {{'C', temp.path()}};
    o.rows = rows;
    return o;
  }
  Tree Now() const { return Listing(temp.path()); }
  fs::path ConfigPath() const { return folder.module / "KELMOOR.CFG"; }
  fs::path ListPath() const { return folder.lord / "3RDPARTY.DAT"; }
  fs::path NewsPath() const { return folder.lord / "LOGNOW.TXT"; }
};

// Waits for a prompt as a sysop would, then types the answer and Enter.
// A row's trailing blanks are not shown, so the prompt's last blank is not
// waited for.
void Answer(Session& s, const std::string& prompt, const std::string& typed) {
  ASSERT_TRUE(s.WaitForText(Trimmed(prompt))) << "waiting for \"" << prompt << "\"\n" << s.Screen();
  s.Type(typed + "\r");
}

void StartInstall(Session& s) {
  ASSERT_TRUE(s.WaitForText(kMenuText)) << s.Screen();
  s.Type("i");
}

void AnswerSysop(Session& s, const Answers& a) {
  ASSERT_NO_FATAL_FAILURE(Answer(s, kFirstPrompt, a.first));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kLastPrompt, a.last));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kBbsNamePrompt, a.bbs_name));
  ASSERT_TRUE(s.WaitForText(kTypePrompt1)) << s.Screen();
  ASSERT_NO_FATAL_FAILURE(Answer(s, kTypePrompt2, a.bbs_type));
}

// From the menu key to the last answer.
void RunDialogue(Session& s, const std::string& dir, const Answers& a) {
  ASSERT_NO_FATAL_FAILURE(StartInstall(s));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, dir));
  ASSERT_NO_FATAL_FAILURE(AnswerSysop(s, a));
}

void WaitForMore(Session& s) {
  ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
  s.WaitQuiet();
  ASSERT_TRUE(s.Running()) << "the program must wait at the MORE pause\n" << s.Screen();
}

// A key at the MORE pause ends the run normally.
void EndAtMore(Session& s) {
  ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

// Every non-blank character of `text` stands from `col` on in colour `fg`
// (ASCII text).
void ExpectColoured(const Session& s, int row, int col, std::string_view text, int fg) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    int c = col + static_cast<int>(i);
    ScreenCell cell = s.Cell(row, c);
    EXPECT_EQ(cell.text, std::string(1, text[i])) << "row " << row << " column " << c;
    EXPECT_EQ(cell.fg, fg) << "row " << row << " column " << c << " '" << text[i] << "'";
  }
}

void ExpectMore(const Session& s, int row) {
  EXPECT_EQ(s.Row(row), kMoreRow);
  ExpectColoured(s, row, 37, "<", 3);
  ExpectColoured(s, row, 38, "MORE", 11);
  ExpectColoured(s, row, 42, ">", 3);
}

// The four lines of the closing notice, from column 1, in light cyan.
// The closing notice: a release statement in two lines, the contact, the date.
const std::string kNotice[4] = {
    "The Kelmoor Restaurant & Tavern is free for every sysop to run;",
    "share it freely, but pass its files on unchanged.",
    "Questions and reports: the Kelmoor module team, through your BBS network.",
    "Released in December 2026.",
};

void ExpectNotice(const Session& s, int first_row) {
  for (int row = first_row; row < first_row + 4; ++row) {
    std::string text = s.Row(row);
    ASSERT_FALSE(text.empty()) << "notice row " << row << "\n" << s.Screen();
    EXPECT_EQ(text, kNotice[row - first_row]) << "notice row " << row;
    ExpectColoured(s, row, 1, text, 11);
  }
}

std::size_t Count(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

TEST(Install, NormalInstallFromTheModuleFolder) {
  Host host;
  const Tree before = host.Now();
  Session s(host.Options());
  ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
  ASSERT_NO_FATAL_FAILURE(WaitForMore(s));

  // The menu stays above; the dialogue follows from row 10.
  EXPECT_EQ(s.Row(6), kMenuText);
  for (int row : {7, 8, 9, 11, 12, 19, 25}) EXPECT_EQ(s.Row(row), "") << "row " << row;
  struct Line { int row; std::string prompt, answer; int prompt_fg, answer_fg; } lines[] = {
      {10, kDirPrompt, "C:\\LORD", 10, 11},
      {13, kFirstPrompt, "First", 10, 11},
      {14, kLastPrompt, "Last", 10, 11},
      {15, kBbsNamePrompt, "Example BBS", 10, 11},
      {16, kTypePrompt1, "", 10, 10},
      {17, kTypePrompt2, "DOORSYS", 10, 10},  // no code of its own: all light green
      {18, kSetup, "", 10, 10},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE("row " + std::to_string(l.row));
    EXPECT_EQ(s.Row(l.row), Trimmed(l.prompt + l.answer));
    ExpectColoured(s, l.row, 1, l.prompt, l.prompt_fg);
    ExpectColoured(s, l.row, static_cast<int>(l.prompt.size()) + 1, l.answer, l.answer_fg);
  }
  ExpectNotice(s, 20);
  ExpectMore(s, 24);
  EXPECT_EQ(s.Cursor(), std::make_pair(24, 43));
  const std::string picture = s.Screen();

  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
  // The shell's prompt gets a line of its own below the pause, nothing scrolls.
  EXPECT_EQ(s.Screen(), picture);
  EXPECT_EQ(s.Cursor(), std::make_pair(25, 1));

  // The three records and nothing else in the host's tree; the return to
  // the start directory (a checked change) succeeded, or the run would have
  // ended with a runtime error.
  const std::string config =
      "C:\\LORD\r\n"
      "SYSOPFIRST First\r\n"
      "SYSOPLAST Last\r\n"
      "BBSNAME Example BBS\r\n"
      "BBSTYPE DOORSYS\r\n"
      "STATUS ON\r\n"
      "STATFORE 7\r\n"
      "STATBACK 1\r\n";
  const std::string list = std::string(kSampleList) +
                           "C:\\LORD\\KELMOOR\\KELMOOR.EXE *\r\n"
                           "`@Kelmoor Restaurant & Tavern\r\n";
  const std::string news = std::string(kSampleNews) +
                           "`%***\r\n"
                           "`2A new addition to the realm: `@Kelmoor Tavern`2!\r\n"
                           "`%***\r\n";
  EXPECT_EQ(ReadBytes(host.ConfigPath()), config);
  EXPECT_EQ(ReadBytes(host.ListPath()), list);
  EXPECT_EQ(ReadBytes(host.NewsPath()), news);
  EXPECT_EQ(host.Now(), With(before, host.temp.path(),
                             {{host.ConfigPath(), config}, {host.ListPath(), list}, {host.NewsPath(), news}}));
}

// With standard output on the terminal too (no runtime-error message went
// there), the shell's prompt still gets a line of its own below the pause.
TEST(Install, EndsOnALineOfItsOwnWithStandardOutputOnTheTerminal) {
  Host host;
  RunOptions o = host.Options();
  o.stdout_to_terminal = true;
  Session s(o);
  ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
  ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
  ASSERT_EQ(s.Cursor(), std::make_pair(24, 43));
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(s.Cursor(), std::make_pair(25, 1));
}

TEST(Install, HostDirectoryAsTyped) {
  struct Case {
    const char* name;
    const char* lord_folder;
    const char* module_folder;
    const char* list_name;  // host names of the host game's files
    const char* news_name;
    const char* typed;     // the answer at the directory prompt
    const char* lord_dir;  // as the records hold it
    Answers answers;       // as typed (UTF-8)
    Answers stored;        // as KELMOOR.CFG holds them (code page 437)
  } cases[] = {
      {"trailing backslash", "LORD", "KELMOOR", "3RDPARTY.DAT", "LOGNOW.TXT", "C:\\LORD\\",
       "C:\\LORD", kSysop, kSysop},
      {"trailing slash, the rest as typed", "LORD", "KELMOOR", "3RDPARTY.DAT", "LOGNOW.TXT",
       "C:/LORD/", "C:/LORD", kSysop, kSysop},
      {"host folder named in UTF-8, typed in another case", "CAF\xc3\x89", "KELMOOR",
       "3RDPARTY.DAT", "LOGNOW.TXT", "c:\\Caf\xc3\x89\\", "c:\\Caf\x90", kSysop, kSysop},
      {"lower case against folders and files in other cases", "Lord", "KelMoor", "3rdParty.dat",
       "LogNow.txt", "c:\\lord", "c:\\lord",
       {"  Ann ", "", "Caf\xc3\xa9 \xc3\x91" "and\xc3\xba", " "},
       {"  Ann ", "", "Caf\x82 \xa5" "and\xa3", " "}},
      {"drive root", ".", "KELMOOR", "3RDPARTY.DAT", "LOGNOW.TXT", "C:\\", "C:",
       {"_B`@Sys", "Op_", "Root `2BBS", "_"}, {"_B`@Sys", "Op_", "Root `2BBS", "_"}},
      {"empty answer, started below the drive root", ".", "KELMOOR", "3RDPARTY.DAT",
       "LOGNOW.TXT", "", "", kSysop, kSysop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(c.lord_folder, c.module_folder);
    const fs::path list = host.folder.lord / c.list_name;
    const fs::path news = host.folder.lord / c.news_name;
    if (list != host.ListPath()) fs::rename(host.ListPath(), list);
    if (news != host.NewsPath()) fs::rename(host.NewsPath(), news);
    const Tree before = host.Now();

    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, c.typed, c.answers));
    ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
    // Answers echo as typed: no colour code in them is acted on.
    const std::string screen = s.Screen();
    for (const std::string& echo :
         {kDirPrompt + c.typed, kFirstPrompt + c.answers.first, kLastPrompt + c.answers.last,
          kBbsNamePrompt + c.answers.bbs_name, kTypePrompt2 + c.answers.bbs_type})
      EXPECT_NE(screen.find(Trimmed(echo)), std::string::npos) << echo << "\n" << screen;
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));

    const std::string config = Config(c.lord_dir, c.stored);
    const std::string list_after = std::string(kSampleList) + IgmEntryText(c.lord_dir);
    const std::string news_after = std::string(kSampleNews) + kAnnouncement;
    EXPECT_EQ(ReadBytes(host.ConfigPath()), config);
    EXPECT_EQ(ReadBytes(list), list_after);
    EXPECT_EQ(ReadBytes(news), news_after);
    EXPECT_EQ(host.Now(), With(before, host.temp.path(),
                               {{host.ConfigPath(), config}, {list, list_after}, {news, news_after}}));
  }
}

TEST(Install, DirectoryThatCannotBeEntered) {
  const char* const typed[] = {
      "C:\\NOSUCH",
      "C:\\LORD\\KELMOOR\\NOSUCH",
      "C:\\LORD\\3RDPARTY.DAT",  // a file, not a directory
      "D:\\LORD",                // no drive D:
      "D:",
  };
  for (const char* dir : typed) {
    SCOPED_TRACE(dir);
    Host host;
    const Tree before = host.Now();
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, dir));
    ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
    EXPECT_EQ(s.Row(10), kDirPrompt + dir);
    EXPECT_EQ(s.Row(11), kInvalid);
    ExpectColoured(s, 11, 1, kInvalid, 10);
    ExpectMore(s, 12);
    EXPECT_EQ(s.Cursor(), std::make_pair(12, 43));
    // No retry: the prompt is not shown again, nor anything after it.
    EXPECT_EQ(Count(s.Screen(), "Enter LORD Directory"), 1u);
    EXPECT_EQ(s.Screen().find(Trimmed(kFirstPrompt)), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
    EXPECT_EQ(host.Now(), before);
  }
}

TEST(Install, HostDirectoryWithoutTheModuleFolder) {
  const char* const typed[] = {
      "C:\\OTHER",          // a host game folder without KELMOOR in it
      "C:\\LORD\\KELMOOR",  // the module folder itself
      "",                   // Enter alone: \KELMOOR under the drive root
      "..",                 // C:\LORD, then ..\KELMOOR from there: C:\KELMOOR
  };
  for (const char* dir : typed) {
    SCOPED_TRACE(std::string("typed \"") + dir + "\"");
    Host host;
    fs::create_directory(host.temp.path() / "OTHER");
    WriteBytes(host.temp.path() / "OTHER" / "3RDPARTY.DAT", kSampleList);
    WriteBytes(host.temp.path() / "OTHER" / "LOGNOW.TXT", kSampleNews);
    const Tree before = host.Now();
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, dir));
    // Three plain lines and the end, without a pause.
    EXPECT_EQ(s.WaitExit(), 0) << s.Screen();
    EXPECT_EQ(s.Row(10), Trimmed(kDirPrompt + dir));
    EXPECT_EQ(s.Row(11), "");
    EXPECT_EQ(s.Row(12), "");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.Row(13 + i), kNoModule[i]);
      ExpectColoured(s, 13 + i, 1, kNoModule[i], 11);
    }
    EXPECT_EQ(s.Row(16), "");
    EXPECT_EQ(s.Cursor(), std::make_pair(16, 1));
    EXPECT_EQ(s.Screen().find("MORE"), std::string::npos);
    EXPECT_EQ(s.Screen().find(Trimmed(kFirstPrompt)), std::string::npos);
    EXPECT_EQ(s.Stdout(), "");
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(host.Now(), before);
  }
}

// Nested folders of DOS names below a drive's root, "\AAAAAAAA\BBBBBBBB...",
// `length` characters long.
std::string DeepDir(std::size_t length) {
  std::string path;
  for (char name = 'A'; path.size() < length; ++name) {
    const std::size_t left = length - path.size();
    std::size_t take = std::min<std::size_t>(left, 9);
    if (left - take == 1) take = 8;  // no lone backslash at the end
    path += '\\' + std::string(take - 1, name);
  }
  return path;
}

// The limits count every character of a path, the drive letter and its
// colon too: the module folder (the LORD directory and "\KELMOOR") is
// entered up to 127 characters, and the records are written to paths of up
// to 79 (KELMOOR.CFG's the longest, 20 characters after the LORD directory).
TEST(Install, PathLimitsCountTheDriveLetter) {
  const std::regex error003(R"(Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)");
  const struct {
    const char* what;
    std::size_t length;  // of the path at the limit
    std::size_t tail;    // what follows the LORD directory in it
  } limits[] = {{"the module folder", 127, 8}, {"KELMOOR.CFG", 79, 20}};
  for (const auto& limit : limits) {
    for (const std::string drive : {"C:", ""}) {
      for (const std::size_t length : {limit.length, limit.length + 1}) {
        const std::string lord_dir = drive + DeepDir(length - limit.tail - drive.size());
        SCOPED_TRACE(std::string(limit.what) + " at " + std::to_string(length) + " characters: " + lord_dir);
        Host host;
        std::string rel = lord_dir.substr(drive.size() + 1);
        std::replace(rel.begin(), rel.end(), '\\', '/');
        const fs::path lord = host.temp.path() / rel;
        fs::create_directories(lord / "KELMOOR");
        WriteBytes(lord / "3RDPARTY.DAT", kSampleList);
        WriteBytes(lord / "LOGNOW.TXT", kSampleNews);
        const Tree before = host.Now();
        Session s(host.Options());
        ASSERT_NO_FATAL_FAILURE(StartInstall(s));
        ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, lord_dir));
        const bool within = length == limit.length;
        if (!within && limit.length == 127) {
          // Not entered: the module folder is taken as missing.
          EXPECT_EQ(s.WaitExit(), 0) << s.Screen();
          EXPECT_NE(s.Screen().find(kNoModule[0]), std::string::npos) << s.Screen();
          EXPECT_EQ(s.Screen().find(Trimmed(kFirstPrompt)), std::string::npos);
          EXPECT_EQ(host.Now(), before);
          continue;
        }
        ASSERT_NO_FATAL_FAILURE(AnswerSysop(s, kSysop));
        if (within && limit.length == 79) {
          ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
          const std::string config = Config(lord_dir, kSysop);
          const std::string list = std::string(kSampleList) + IgmEntryText(lord_dir);
          const std::string news = std::string(kSampleNews) + kAnnouncement;
          EXPECT_EQ(host.Now(), With(before, host.temp.path(),
                                     {{lord / "KELMOOR" / "KELMOOR.CFG", config},
                                      {lord / "3RDPARTY.DAT", list},
                                      {lord / "LOGNOW.TXT", news}}));
          continue;
        }
        // Entered, but KELMOOR.CFG's path is longer than 79: refused with
        // 3 before anything is written.
        EXPECT_EQ(s.WaitExit(), 3) << s.Screen();
        EXPECT_TRUE(std::regex_match(s.Stdout(), error003)) << s.Stdout();
        EXPECT_EQ(host.Now(), before);
      }
    }
  }
}

TEST(Install, AppendsWhereverTheHostFilesEnd) {
  // Both host files start with the same bytes; `kept` is what stays of
  // them before the appended lines.
  const std::string last = "`@Briarwood Stables";
  struct Case { const char* name; std::string before, kept; } cases[] = {
      {"line end, then Ctrl-Z", last + "\r\n\x1a", last + "\r\n"},
      {"Ctrl-Z with old text and a second mark after it", last + "\r\n\x1a" "old\r\n\x1a",
       last + "\r\n"},
      {"no line end", last, last + "\r\n"},
      {"no line end, then Ctrl-Z", last + "\x1a", last + "\r\n"},
      {"empty", "", ""},
      {"Ctrl-Z 128 bytes before the end", last + "\r\n\x1a" + std::string(125, '-') + "\r\n",
       last + "\r\n"},
      {"Ctrl-Z 129 bytes before the end, out of reach",
       last + "\r\n\x1a" + std::string(126, '-') + "\r\n",
       last + "\r\n\x1a" + std::string(126, '-') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    WriteBytes(host.ListPath(), c.before);
    WriteBytes(host.NewsPath(), c.before);
    const Tree before = host.Now();
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
    const std::string config = Config("C:\\LORD", kSysop);
    const std::string list = c.kept + IgmEntryText("C:\\LORD");
    const std::string news = c.kept + kAnnouncement;
    EXPECT_EQ(ReadBytes(host.ListPath()), list);
    EXPECT_EQ(ReadBytes(host.NewsPath()), news);
    EXPECT_EQ(host.Now(), With(before, host.temp.path(),
                               {{host.ConfigPath(), config}, {host.ListPath(), list}, {host.NewsPath(), news}}));
  }
}

TEST(Install, SecondInstallOverTheFirst) {
  Host host;
  const Answers first = {"Firstname-Longer", "Lastname-Longer", "The First Board BBS", "PCB15"};
  const Answers second = {"Al", "Bo", "Two", "RBBS"};
  for (const Answers& a : {first, second}) {
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", a));
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
  }
  EXPECT_EQ(ReadBytes(host.ConfigPath()), Config("C:\\LORD", second));
  EXPECT_EQ(ReadBytes(host.ListPath()),
            std::string(kSampleList) + IgmEntryText("C:\\LORD") + IgmEntryText("C:\\LORD"));
  EXPECT_EQ(ReadBytes(host.NewsPath()), std::string(kSampleNews) + kAnnouncement + kAnnouncement);
}

// The whole dialogue, with a host file that cannot take its record: the
// program stops with the runtime error right after the last answer, before
// "Setup will now create the IGM...", and no file or folder has changed.
TEST(Install, AHostFileThatCannotTakeItsRecordChangesNothing) {
  const auto missing = [](const fs::path& p) { fs::remove(p); };
  const auto read_only = [](const fs::path& p) { fs::permissions(p, fs::perms(0444)); };
  const auto fifo = [](const fs::path& p) {
    fs::remove(p);
    ASSERT_EQ(mkfifo(p.c_str(), 0666), 0);
  };
  const auto folder = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  const struct {
    const char* name;
    bool news;  // LOGNOW.TXT, else 3RDPARTY.DAT
    std::function<void(const fs::path&)> spoil;
    int code;
    const char* message;
  } cases[] = {
      {"3RDPARTY.DAT missing", false, missing, 2, kError002},
      {"3RDPARTY.DAT read-only", false, read_only, 5, kError005},
      {"3RDPARTY.DAT a FIFO", false, fifo, 5, kError005},
      {"3RDPARTY.DAT a directory", false, folder, 5, kError005},
      {"LOGNOW.TXT missing", true, missing, 2, kError002},
      {"LOGNOW.TXT read-only", true, read_only, 5, kError005},
      {"LOGNOW.TXT a FIFO", true, fifo, 5, kError005},
      {"LOGNOW.TXT a directory", true, folder, 5, kError005},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    // An earlier install's configuration, so that a new one would show.
    WriteBytes(host.ConfigPath(), Config("C:\\LORD", {"Old", "Name", "Old BBS", "PCB15"}));
    ASSERT_NO_FATAL_FAILURE(c.spoil(c.news ? host.NewsPath() : host.ListPath()));
    const Tree before = host.Now();
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
    EXPECT_EQ(s.WaitExit(), c.code) << s.Screen();
    EXPECT_TRUE(std::regex_match(s.Stdout(), std::regex(c.message))) << s.Stdout();
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(s.Row(17), kTypePrompt2 + kSysop.bbs_type);
    EXPECT_EQ(s.Row(18), "");
    EXPECT_EQ(s.Screen().find(kSetup), std::string::npos);
    EXPECT_EQ(s.Screen().find("MORE"), std::string::npos);
    EXPECT_EQ(host.Now(), before);
  }
}

// The two host files are checked at places of their own: the location in
// the message tells which one failed.
TEST(Install, EachMissingHostFileHasALocationOfItsOwn) {
  std::vector<std::string> messages;
  for (bool list_missing : {true, false}) {
    Host host;
    fs::remove(list_missing ? host.ListPath() : host.NewsPath());
    Session s(host.Options());
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
    EXPECT_EQ(s.WaitExit(), 2) << s.Screen();
    messages.push_back(s.Stdout());
  }
  EXPECT_TRUE(std::regex_match(messages[0], std::regex(kError002))) << messages[0];
  EXPECT_TRUE(std::regex_match(messages[1], std::regex(kError002))) << messages[1];
  EXPECT_NE(messages[0], messages[1]);
}

TEST(Install, ReadOnlyConfigurationStopsBeforeAnythingIsWritten) {
  Host host;
  WriteBytes(host.ConfigPath(), "C:\\OLD\r\n");
  fs::permissions(host.ConfigPath(), fs::perms(0444));
  const Tree before = host.Now();
  Session s(host.Options());
  ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
  EXPECT_EQ(s.WaitExit(), 5) << s.Screen();
  EXPECT_TRUE(std::regex_match(s.Stdout(), std::regex(kError005))) << s.Stdout();
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(s.Screen().find(kSetup), std::string::npos);
  EXPECT_EQ(host.Now(), before);
}

// With standard output on the same terminal, the runtime-error message comes
// once the console is closed: after the colour reset and the restore of the
// terminal's settings, at the start of the line below the dialogue, in the
// terminal's own colour.
TEST(Install, RuntimeErrorMessageFollowsTheClosedConsole) {
  Host host;
  WriteBytes(host.ConfigPath(), "C:\\OLD\r\n");
  fs::permissions(host.ConfigPath(), fs::perms(0444));
  RunOptions o = host.Options();
  o.stdout_to_terminal = true;
  Session s(o);
  ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", kSysop));
  EXPECT_EQ(s.WaitExit(), 5) << s.Screen();
  EXPECT_TRUE(s.TerminalSettingsRestored());
  int row = 0;
  for (int r = 1; r <= 25 && row == 0; ++r)
    if (s.Row(r).starts_with("Runtime error 005 at ")) row = r;
  ASSERT_GT(row, 1) << s.Screen();
  EXPECT_TRUE(std::regex_match(s.Row(row) + "\r\n", std::regex(kError005))) << s.Row(row);
  EXPECT_EQ(s.Row(row - 1), kTypePrompt2 + kSysop.bbs_type) << "right below the last answer";
  for (int col = 1; col <= static_cast<int>(s.Row(row).size()); ++col)
    EXPECT_EQ(s.Cell(row, col).fg, -1) << "column " << col;
  const std::string& raw = s.RawOutput();
  const std::size_t message = raw.find("Runtime error");
  ASSERT_NE(message, std::string::npos);
  EXPECT_GT(message, raw.rfind("\x1b[0m")) << "the message comes after the colour reset";
}

// The installer copied into a START folder of the host's and started there,
// so that the run's start folder can be taken away under it.
RunOptions StartedFromItsOwnFolder(Host& host, fs::path& start) {
  start = host.temp.path() / "START";
  fs::create_directory(start);
  fs::copy_file(host.folder.installer, start / "KMSETUP.EXE");
  fs::permissions(start / "KMSETUP.EXE", fs::perms(0755));
  RunOptions o = host.Options();
  o.program = start / "KMSETUP.EXE";
  o.cwd = start;
  return o;
}

// Standard output on the terminal, given as the terminal itself or opened as
// /dev/tty: a message that ends its line is followed by no second line break.
// The change back to a start folder that is gone fails with the cursor
// after the closing notice's last line, which the message continues.
TEST(Install, RuntimeErrorMessageOnTheTerminalIsFollowedByTheShellsLine) {
  for (bool through_dev_tty : {false, true}) {
    SCOPED_TRACE(through_dev_tty ? "standard output opened as /dev/tty" : "standard output is the terminal");
    // The shell starts the program itself, so not under $KM_E2E_RUNNER.
    if (through_dev_tty && !KmsetupRunner().empty()) continue;
    Host host;
    fs::path start;
    RunOptions o = StartedFromItsOwnFolder(host, start);
    if (through_dev_tty) {
      o.args = {"-c", "exec \"$0\" > /dev/tty", o.program.string()};
      o.program = "/bin/sh";
    } else {
      o.stdout_to_terminal = true;
    }
    Session s(o);
    ASSERT_NO_FATAL_FAILURE(StartInstall(s));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, "C:\\LORD"));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kFirstPrompt, "First"));
    fs::remove_all(start);
    ASSERT_NO_FATAL_FAILURE(Answer(s, kLastPrompt, "Last"));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kBbsNamePrompt, "Example BBS"));
    ASSERT_NO_FATAL_FAILURE(Answer(s, kTypePrompt2, "DOORSYS"));
    EXPECT_EQ(s.WaitExit(), 3) << s.Screen();
    EXPECT_TRUE(s.TerminalSettingsRestored());
    int row = 0;
    for (int r = 1; r <= 25 && row == 0; ++r)
      if (s.Row(r).find("Runtime error 003 at ") != std::string::npos) row = r;
    ASSERT_GT(row, 0) << s.Screen();
    EXPECT_TRUE(s.Row(row).starts_with(kNotice[3] + "Runtime error 003 at "))
        << "the message follows where the cursor stood: " << s.Row(row);
    EXPECT_EQ(s.Cursor(), std::make_pair(row + 1, 1));
  }
}

TEST(Install, ReturnToTheStartDirectoryIsChecked) {
  // Started from another folder that is gone by the end of the dialogue:
  // the change back to it fails once the records are all written.
  Host host;
  fs::path start;
  Session s(StartedFromItsOwnFolder(host, start));
  ASSERT_NO_FATAL_FAILURE(StartInstall(s));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, "C:\\LORD"));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kFirstPrompt, "First"));
  fs::remove_all(start);
  const Tree before = host.Now();
  ASSERT_NO_FATAL_FAILURE(Answer(s, kLastPrompt, "Last"));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kBbsNamePrompt, "Example BBS"));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kTypePrompt2, "DOORSYS"));
  EXPECT_EQ(s.WaitExit(), 3) << s.Screen();
  EXPECT_TRUE(std::regex_match(s.Stdout(), std::regex(R"(Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)")))
      << s.Stdout();
  EXPECT_TRUE(s.TerminalSettingsRestored());
  ExpectNotice(s, 20);
  EXPECT_EQ(s.Screen().find("MORE"), std::string::npos);
  const std::string list = std::string(kSampleList) + IgmEntryText("C:\\LORD");
  const std::string news = std::string(kSampleNews) + kAnnouncement;
  EXPECT_EQ(host.Now(), With(before, host.temp.path(),
                             {{host.ConfigPath(), Config("C:\\LORD", kSysop)},
                              {host.ListPath(), list},
                              {host.NewsPath(), news}}));
}

TEST(Install, AnswersAreEditedBeforeEnter) {
  std::string full;  // 126 characters, the most a line holds
  for (int i = 0; i < 126; ++i) full += static_cast<char>('A' + i % 26);
  const std::string kept = full.substr(0, 125) + "?";
  Host host;
  Session s(host.Options());
  ASSERT_NO_FATAL_FAILURE(StartInstall(s));
  ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, "C:\\LORD"));
  // Backspace on an empty answer does nothing; DEL is how terminals send it.
  ASSERT_NO_FATAL_FAILURE(Answer(s, kFirstPrompt, "\x7f\x7f" "Fiz\x7f\x7f" "irst"));
  // Ctrl-U erases the whole answer; BS (8) is Backspace as well.
  ASSERT_NO_FATAL_FAILURE(Answer(s, kLastPrompt, "Xyz\x15" "Lasx\b" "t"));
  // Characters after the 126th are ignored, so Backspace then takes the 126th.
  ASSERT_NO_FATAL_FAILURE(Answer(s, kBbsNamePrompt, full + "!!!\x7f?"));
  ASSERT_TRUE(s.WaitForText(kTypePrompt1)) << s.Screen();
  s.WaitQuiet();
  EXPECT_EQ(s.Row(13), kFirstPrompt + "First");
  EXPECT_EQ(s.Row(14), kLastPrompt + "Last");
  // The long answer runs on into the next row.
  EXPECT_EQ(s.Row(15) + s.Row(16), kBbsNamePrompt + kept);
  ASSERT_NO_FATAL_FAILURE(Answer(s, kTypePrompt2, "DOORSYS"));
  ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
  EXPECT_EQ(ReadBytes(host.ConfigPath()), Config("C:\\LORD", {"First", "Last", kept, "DOORSYS"}));
}

TEST(Install, DialogueStaysReadableAt80x24) {
  // A BBS name that fills two rows brings the MORE pause to row 25, one row
  // below what the terminal shows.
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
  Host host;
  Session s(host.Options(24));
  ASSERT_NO_FATAL_FAILURE(StartInstall(s));
  const std::pair<std::string, std::string> steps[] = {
      {kDirPrompt, "C:\\LORD"}, {kFirstPrompt, "First"}, {kLastPrompt, "Last"},
      {kBbsNamePrompt, name}, {kTypePrompt2, "DOORSYS"}};
  for (const auto& [prompt, typed] : steps) {
    SCOPED_TRACE(prompt);
    ASSERT_TRUE(s.WaitForText(Trimmed(prompt))) << s.Screen();
    s.WaitQuiet();
    // The row being typed on is in view, and so far the top rows are shown.
    EXPECT_EQ(s.Row(s.Cursor().first), Trimmed(prompt));
    EXPECT_EQ(s.Cursor().second, static_cast<int>(prompt.size()) + 1);
    EXPECT_EQ(s.Row(1), std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation");
    s.Type(typed + "\r");
  }
  ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
  // Screen rows 2 to 25 are shown: the view moved by exactly one row.
  EXPECT_EQ(s.Row(5), kMenuText);
  EXPECT_EQ(s.Row(9), kDirPrompt + "C:\\LORD");
  EXPECT_EQ(s.Row(18), kSetup);
  ExpectNotice(s, 20);
  ExpectMore(s, 24);
  EXPECT_EQ(s.Cursor(), std::make_pair(24, 43));
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_TRUE(s.TerminalSettingsRestored());
  // The line break for the shell scrolls the terminal once more.
  EXPECT_EQ(s.Row(23), kMoreRow);
  EXPECT_EQ(s.Cursor(), std::make_pair(24, 1));
  EXPECT_EQ(ReadBytes(host.ConfigPath()), Config("C:\\LORD", {"First", "Last", name, "DOORSYS"}));
}

TEST(Install, TerminalWithoutASizeIsTakenAs80x25) {
  // Some serial and container terminals report 0 rows or 0 columns. Taken
  // as 80x24, the long dialogue below would move the view by one row.
  std::string name;
  for (int i = 0; i < 100; ++i) name += static_cast<char>('a' + i % 26);
  const std::pair<int, int> reported[] = {{0, 0}, {0, 80}, {25, 0}};
  for (const auto& [rows, cols] : reported) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    Host host;
    RunOptions o = host.Options();
    o.reported_rows = rows;
    o.reported_cols = cols;
    Session s(o);
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", {"First", "Last", name, "DOORSYS"}));
    ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
    // A redraw draws every row afresh at the size the program took.
    s.Signal(SIGWINCH);
    s.WaitQuiet();
    EXPECT_EQ(s.Row(1), std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation")
        << s.Screen();
    EXPECT_EQ(s.Row(6), kMenuText);
    ExpectMore(s, 25);
    EXPECT_EQ(s.Cursor(), std::make_pair(25, 43));
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
  }
}

TEST(Install, CodePage437Terminal) {
  // A BBS terminal speaks code page 437: the answers arrive as its bytes,
  // are echoed as the same bytes and stored as they are. Chosen by the
  // setting or the locale's codeset (a locale not installed here still
  // names it); the setting utf-8 keeps UTF-8 whatever the locale says.
  const Answers cp437 = {"Jos\x82", "M\xa3ller", "Caf\x82 \xa5" "and\xa3", "DOORSYS"};
  const Answers utf8 = {"Jos\xc3\xa9", "M\xc3\xballer", "Caf\xc3\xa9 \xc3\x91" "and\xc3\xba", "DOORSYS"};
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool terminal_is_cp437;
  } cases[] = {
      {"setting", {"KMSETUP_CHARSET=cp437", "LANG=C.UTF-8"}, true},
      {"locale", {"LANG=xx_XX.IBM437"}, true},
      {"setting utf-8 over the locale", {"KMSETUP_CHARSET=utf-8", "LC_ALL=xx_XX.CP437"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host host;
    RunOptions o = host.Options();
    o.env = c.env;
    o.utf8 = !c.terminal_is_cp437;
    Session s(o);
    const Answers& typed = c.terminal_is_cp437 ? cp437 : utf8;
    ASSERT_NO_FATAL_FAILURE(RunDialogue(s, "C:\\LORD", typed));
    ASSERT_NO_FATAL_FAILURE(EndAtMore(s));
    EXPECT_EQ(ReadBytes(host.ConfigPath()), Config("C:\\LORD", cp437));
    const std::string& sent = s.RawOutput();
    for (const std::string& echo : {typed.first, typed.last, typed.bbs_name})
      EXPECT_NE(sent.find(echo), std::string::npos) << echo;
    const bool sent_utf8 = sent.find("\xc3\xa9") != std::string::npos;
    EXPECT_EQ(sent_utf8, !c.terminal_is_cp437);
  }
}

TEST(Install, IntoTheReadmeSample) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "runs a script that starts the program, not the program under $KM_E2E_RUNNER";
  // tools/run-sample.sh as the README gives it, in a copy of the tools
  // folder: its build steps stand in for a build (they place the built
  // program where the script expects it), the rest runs as it is.
  TempDir temp;
  const fs::path here = temp.path();
  const fs::path tools = fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools";
  fs::create_directories(here / "tools");
  fs::create_directories(here / "bin");
  fs::copy_file(tools / "run-sample.sh", here / "tools" / "run-sample.sh");
  WriteBytes(here / "tools" / "deps.sh", "#!/bin/sh\nexit 0\n");
  WriteBytes(here / "bin" / "cmake",
             "#!/bin/sh\n"
             "while [ $# -gt 0 ]; do\n"
             "  if [ \"$1\" = --build ]; then mkdir -p \"$2\" && exec cp '" + KmsetupBinary().string() + "' \"$2/kmsetup\"; fi\n"
             "  shift\n"
             "done\n");
  for (const fs::path& p : {here / "tools" / "run-sample.sh", here / "tools" / "deps.sh", here / "bin" / "cmake"})
    fs::permissions(p, fs::perms(0755));

  RunOptions o;
  o.program = here / "tools" / "run-sample.sh";
  o.cwd = here;
  const char* path = std::getenv("PATH");
  o.env = {"PATH=" + (here / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  Session s(o);
  ASSERT_TRUE(s.WaitForText(kMenuText)) << s.Screen() << s.Stderr();
  const fs::path lord = here / "sample" / "C" / "LORD";
  const std::optional<std::string> list = ReadBytes(lord / "3RDPARTY.DAT");
  const std::optional<std::string> news = ReadBytes(lord / "LOGNOW.TXT");
  ASSERT_TRUE(list && news);
  ASSERT_TRUE(list->ends_with("\r\n") && news->ends_with("\r\n"));
  const Tree before = Listing(here / "sample");
  s.Type("i");
  ASSERT_NO_FATAL_FAILURE(Answer(s, kDirPrompt, "C:\\LORD"));
  ASSERT_NO_FATAL_FAILURE(AnswerSysop(s, kSysop));
  ASSERT_NO_FATAL_FAILURE(WaitForMore(s));
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0);
  EXPECT_NE(s.Stdout().find("kmsetup ended with exit code 0"), std::string::npos) << s.Stdout();
  EXPECT_TRUE(s.TerminalSettingsRestored());
  const fs::path config = lord / "KELMOOR" / "KELMOOR.CFG";
  EXPECT_EQ(Listing(here / "sample"),
            With(before, here / "sample",
                 {{config, Config("C:\\LORD", kSysop)},
                  {lord / "3RDPARTY.DAT", *list + IgmEntryText("C:\\LORD")},
                  {lord / "LOGNOW.TXT", *news + kAnnouncement}}));
}

}  // namespace
