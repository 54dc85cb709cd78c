// Inside the real emulator: installs and uninstalls, scripted and from the
// menu, into host trees of short, lower-case, long, blank-holding and
// non-ASCII names and aliases sharing a stem, with the drives and names of
// a DOSBox configuration; then Debian's dosbox, started headless on the
// same configuration, looks from inside DOS for what the new entry and
// KELMOOR.CFG name (and, after the uninstall, finds none of it). Every
// alias dosbox lists for those trees is typed at the installer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

const char* const kDosbox = "/usr/bin/dosbox";

// A tree's drive C:, the configuration that mounts it, and Y: for what the
// emulator's batch file writes.
struct Emulated {
  TempDir temp;
  fs::path drive_c = temp.path() / "c";
  fs::path results = temp.path() / "results";
  fs::path home = temp.path() / "home";
  fs::path conf = temp.path() / "dosbox.conf";

  Emulated() {
    fs::create_directories(drive_c);
    fs::create_directories(results);
    fs::create_directories(home);
    WriteBytes(conf, "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\nmount c \"" + drive_c.string() +
                         "\"\nmount y \"" + results.string() + "\"\ny:\\CHECK.BAT\n");
  }

  // Runs `lines` as a batch file inside the emulator; the text of each
  // file it wrote to Y:, by name. nullopt when the emulator did not run.
  std::optional<std::map<std::string, std::string>> Run(const std::vector<std::string>& lines) const {
    for (const auto& e : fs::directory_iterator(results)) fs::remove_all(e.path());
    std::string batch;
    for (const std::string& l : lines) batch += l + "\r\n";
    WriteBytes(results / "CHECK.BAT", batch + "exit\r\n");
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      chdir(temp.path().c_str());
      const std::string h = "HOME=" + home.string();
      const char* envp[] = {h.c_str(), "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "PATH=/usr/bin:/bin", nullptr};
      const std::string c = conf.string();
      execle(kDosbox, kDosbox, "-conf", c.c_str(), static_cast<char*>(nullptr), envp);
      _exit(127);
    }
    if (pid < 0) return std::nullopt;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(results / "DONE.TXT")) return std::nullopt;
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(results)) {
      if (auto bytes = ReadBytes(e.path())) files[e.path().filename().string()] = *bytes;
    }
    return files;
  }

  // The same, with a last line that tells the batch ran to its end.
  std::optional<std::map<std::string, std::string>> Check(std::vector<std::string> lines) const {
    lines.push_back("echo done> Y:\\DONE.TXT");
    return Run(lines);
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Whether dosbox runs here at all; the reason in one line when it does not.
std::string DosboxMissing() {
  static const std::string missing = [] {
    if (access(kDosbox, X_OK) != 0) return std::string("dosbox is not installed (apt-get install dosbox)");
    Emulated e;
    return e.Check({}) ? std::string() : std::string("dosbox did not run its batch file headless");
  }();
  return missing;
}

#define SKIP_WITHOUT_DOSBOX()                                                   \
  do {                                                                          \
    if (const std::string why = DosboxMissing(); !why.empty()) GTEST_SKIP() << why; \
  } while (false)

struct Ended {
  int code = -1;
  std::string out, err;
};

// A scripted run of the installer in `cwd` with the configuration's drives.
Ended Scripted(const Emulated& e, const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--dosbox-conf", e.conf.string()});
  RunOptions o;
  o.program = cwd / "KMSETUP.EXE";
  o.cwd = cwd;
  o.args = args;
  if (!fs::exists(o.program)) o.program = KmsetupBinary();
  Session s(o);
  Ended r;
  r.code = s.WaitExit(20000).value_or(-1);
  r.out = s.Stdout();
  r.err = s.Stderr();
  return r;
}

std::vector<std::string> InstallArgs(const std::string& lord_dir) {
  return {"install", "--lord-dir", lord_dir, "--sysop-first", "Ann", "--sysop-last", "Lee",
          "--bbs-name", "Example BBS", "--bbs-type", "DOORSYS"};
}

// Where an install leaves what the game opens: the program named in the
// new entry and KELMOOR.CFG under the directory the file itself records.
std::vector<std::string> RecordedPaths(const HostFolder& h) {
  const std::vector<std::string> list = Lines(ReadBytes(h.lord / "3RDPARTY.DAT").value_or(""));
  const std::vector<std::string> config = Lines(ReadBytes(h.module / "KELMOOR.CFG").value_or(""));
  if (list.size() < 2 || config.empty()) return {};
  std::string program = list[list.size() - 2];
  program = program.substr(0, program.find(' '));
  return {program, config[0] + "\\KELMOOR\\KELMOOR.CFG"};
}

// From inside DOS: which of `paths` the emulator finds.
std::vector<bool> FoundInside(const Emulated& e, const std::vector<std::string>& paths) {
  std::vector<std::string> batch;
  for (std::size_t i = 0; i < paths.size(); ++i)
    batch.push_back("if exist " + paths[i] + " echo yes> Y:\\R" + std::to_string(i) + ".TXT");
  const auto files = e.Check(batch);
  EXPECT_TRUE(files.has_value()) << "dosbox did not run the check";
  std::vector<bool> found;
  for (std::size_t i = 0; i < paths.size(); ++i)
    // The shell makes the redirected file whether the test holds or not.
    found.push_back(files && files->count("R" + std::to_string(i) + ".TXT") == 1 &&
                    files->at("R" + std::to_string(i) + ".TXT").starts_with("yes"));
  return found;
}

// The trees: a parent folder each (8.3, so that its DOS name is plain), and
// the host game's folder below it.
const std::vector<std::pair<std::string, std::vector<std::string>>> kTrees = {
    {"short", {"LORD"}},
    {"lower", {"lord"}},
    {"long", {"DoorGames/LORD"}},
    {"blank", {"Door Games/lord"}},
    {"stem", {"DoorGamesA/LORD", "Door Games B/LORD", "DoorGamesC/lord"}},
};

TEST(Dosbox, EveryListedAliasInstallsWhereTheEmulatorFindsItAndUninstalls) {
  SKIP_WITHOUT_DOSBOX();
  Emulated e;
  std::map<std::string, HostFolder> by_mark;
  for (const auto& [parent, games] : kTrees) {
    for (const std::string& game : games) {
      HostFolder h = MakeHostFolder(e.drive_c, parent + "/" + game);
      const std::string mark = parent + "/" + game;
      WriteBytes(h.lord / "MARK.TXT", mark + "\r\n");
      by_mark[mark] = h;
    }
  }

  // What dosbox lists in each parent, and which host folder each alias is.
  std::vector<std::string> batch;
  // (Files the emulator makes take upper-case host names.)
  const auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [parent, games] : kTrees) batch.push_back("dir /b C:\\" + parent + " > Y:\\" + upper(parent) + ".TXT");
  const auto listed = e.Check(batch);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> typed;
  batch.clear();
  for (const auto& [parent, games] : kTrees) {
    ASSERT_EQ(listed->count(upper(parent) + ".TXT"), 1u) << parent;
    const std::vector<std::string> names = Lines(listed->at(upper(parent) + ".TXT"));
    EXPECT_EQ(names.size(), games.size()) << parent;
    // Below the listed name, each tree has its LORD folder, or is it.
    const std::string below = games[0].find('/') == std::string::npos ? "" : "\\LORD";
    for (const std::string& name : names) {
      typed.push_back("C:\\" + parent + "\\" + name + below);
      batch.push_back("type " + typed.back() + "\\MARK.TXT > Y:\\M" + std::to_string(typed.size()) + ".TXT");
    }
  }
  EXPECT_EQ(Lines(listed->at("LONG.TXT")), std::vector<std::string>{"DOORGA~1"});
  EXPECT_EQ(Lines(listed->at("STEM.TXT")), (std::vector<std::string>{"DOORGA~1", "DOORGA~2", "DOORGA~3"}));
  const auto marks = e.Check(batch);
  ASSERT_TRUE(marks.has_value());

  std::vector<std::pair<std::string, HostFolder>> installs;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto mark = marks->find("M" + std::to_string(i + 1) + ".TXT");
    ASSERT_NE(mark, marks->end()) << typed[i] << ": dosbox did not open it";
    const std::vector<std::string> text = Lines(mark->second);
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(by_mark.count(text[0]), 1u) << text[0];
    installs.emplace_back(typed[i], by_mark[text[0]]);
  }

  for (const auto& [dir, h] : installs) {
    const Ended r = Scripted(e, h.module, InstallArgs(dir));
    ASSERT_EQ(r.code, 0) << dir << "\n" << r.out << r.err;
    EXPECT_EQ(ReadBytes(h.module / "KELMOOR.CFG"), ConfigText(dir, "Ann", "Lee")) << dir;
    const std::string list = ReadBytes(h.lord / "3RDPARTY.DAT").value_or("");
    EXPECT_TRUE(list.ends_with(IgmEntryText(dir))) << dir << "\n" << list;
  }
  std::vector<std::string> recorded;
  for (const auto& [dir, h] : installs) {
    const std::vector<std::string> paths = RecordedPaths(h);
    ASSERT_EQ(paths.size(), 2u) << dir;
    recorded.insert(recorded.end(), paths.begin(), paths.end());
  }
  const std::vector<bool> after_install = FoundInside(e, recorded);
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_TRUE(after_install[i]) << recorded[i];

  for (const auto& [dir, h] : installs) {
    const Ended r = Scripted(e, h.module, {"uninstall"});
    EXPECT_EQ(r.code, 0) << dir << "\n" << r.out << r.err;
  }
  const std::vector<bool> after_uninstall = FoundInside(e, recorded);
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_FALSE(after_uninstall[i]) << recorded[i];
}

// Names dosbox shows no entry by, or shows but cannot open: refused as a
// missing directory is, and missing inside the emulator too.
TEST(Dosbox, NamesTheEmulatorCannotOpenAreRefused) {
  SKIP_WITHOUT_DOSBOX();
  Emulated e;
  const HostFolder cafe = MakeHostFolder(e.drive_c, "nonascii/CAF\xC3\x89/LORD");
  const HostFolder long_name = MakeHostFolder(e.drive_c, "long/DoorGames/LORD");
  const HostFolder blank = MakeHostFolder(e.drive_c, "blank/Door Games/LORD");
  const auto listed = e.Check({"dir /b C:\\NONASCII > Y:\\N.TXT"});
  ASSERT_TRUE(listed.has_value());
  // The two host bytes as dosbox lists them; typed, they are the code page
  // 437 letters of those bytes.
  EXPECT_EQ(Lines(listed->at("N.TXT")), std::vector<std::string>{"CAF\xC3\x89"});

  const struct {
    const HostFolder* h;
    std::string typed_utf8;   // as given to the installer
    std::string typed_cp437;  // the same in the emulator's batch file
  } cases[] = {
      {&cafe, "C:\\NONASCII\\CAF\xC3\x89\\LORD", "C:\\NONASCII\\CAF\x90\\LORD"},
      {&cafe, "C:\\NONASCII\\CAF\xE2\x94\x9C\xC3\xAB\\LORD", "C:\\NONASCII\\CAF\xC3\x89\\LORD"},
      {&long_name, "C:\\LONG\\DOORGAMES\\LORD", "C:\\LONG\\DOORGAMES\\LORD"},
      {&blank, "C:\\BLANK\\DOOR GAMES\\LORD", "C:\\BLANK\\DOORGAMES\\LORD"},
  };
  // Started inside a folder the emulator cannot open, the installer would
  // record a start folder the game never reaches: it refuses to start.
  const Ended inside_cafe = Scripted(e, cafe.module, InstallArgs("C:\\LONG\\DOORGA~1\\LORD"));
  EXPECT_EQ(inside_cafe.code, 1);
  EXPECT_EQ(inside_cafe.err, "kmsetup: the start folder " + cafe.module.string() +
                                 " has a name dosbox cannot open (CAF\xC3\x89)\n");
  // The others are typed from a module folder the emulator does reach.
  std::vector<std::string> inside;
  for (const auto& c : cases) {
    const std::string list_before = ReadBytes(c.h->lord / "3RDPARTY.DAT").value_or("");
    const fs::path start = c.h == &cafe ? long_name.module : c.h->module;
    const Ended r = Scripted(e, start, InstallArgs(c.typed_utf8));
    EXPECT_EQ(r.code, 66) << c.typed_utf8 << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Invalid Directory!"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(start / "KELMOOR.CFG"));
    EXPECT_EQ(ReadBytes(c.h->lord / "3RDPARTY.DAT"), list_before);
    inside.push_back(c.typed_cp437 + "\\3RDPARTY.DAT");
  }
  const std::vector<bool> found = FoundInside(e, inside);
  for (std::size_t i = 0; i < inside.size(); ++i) EXPECT_FALSE(found[i]) << inside[i];
}

// The same from the menu, the configuration named by the setting.
TEST(Dosbox, MenuInstallAndUninstallOfAnAlias) {
  SKIP_WITHOUT_DOSBOX();
  Emulated e;
  const HostFolder h = MakeHostFolder(e.drive_c, "games/Door Games/LORD");
  const std::string dir = "C:\\GAMES\\DOORGA~1\\LORD";
  RunOptions o;
  o.program = h.installer;
  o.cwd = h.module;
  o.env = {"KMSETUP_DOSBOX_CONF=" + e.conf.string()};
  {
    Session s(o);
    ASSERT_TRUE(s.WaitForText(kMenuText)) << s.Screen() << s.Stderr();
    s.Type("i");
    for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
             {"Enter LORD Directory (ex. C:\\LORD):", dir},
             {"Enter your first name (Sysop):", "Ann"},
             {"Enter your last name (Sysop):", "Lee"},
             {"Enter name of BBS:", "Example BBS"},
             {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS"}}) {
      ASSERT_TRUE(s.WaitForText(prompt)) << s.Screen();
      s.Type(answer + "\r");
    }
    ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
    s.Type(" ");
    EXPECT_EQ(s.WaitExit(), 0);
  }
  EXPECT_EQ(ReadBytes(h.module / "KELMOOR.CFG"), ConfigText(dir, "Ann", "Lee"));
  const std::vector<std::string> recorded = RecordedPaths(h);
  ASSERT_EQ(recorded.size(), 2u);
  for (bool found : FoundInside(e, recorded)) EXPECT_TRUE(found);
  {
    Session s(o);
    ASSERT_TRUE(s.WaitForText(kMenuText)) << s.Screen();
    s.Type("u");
    ASSERT_TRUE(s.WaitForText("<MORE>")) << s.Screen();
    s.Type(" ");
    EXPECT_EQ(s.WaitExit(), 0);
  }
  for (bool found : FoundInside(e, recorded)) EXPECT_FALSE(found);
}

}  // namespace
