// Two real runs at once on the same host files. The first is held in the
// middle of its edit: an install by the fault library's stop action at the
// rename that puts its KELMOOR.CFG in place (both its locks taken), an
// uninstall at its MORE pause (it holds its locks to the end). The second
// must then say that it waits, write nothing, and go on once the first has
// ended; the host's files hold the work of both, one after the other.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "e2e/host_tree.h"

namespace fs = std::filesystem;

namespace {

const char* const kWaitMessage = "Another KMSETUP is at work on these files; waiting for it to finish...";
const char* const kMore = "<MORE>";
const char* const kDone = "Done, although, I can't imagine why you would want it so...";
const char* const kNotes = "sysop's notes\r\n";

enum class Op { Install, Uninstall };

// Where the two runs meet.
enum class Layout {
  // One host game: the runs share the module folder and the list's folder.
  OneGame,
  // Two host games, C:\LORD2\KELMOOR a link to C:\LORD1's module folder:
  // the runs share the module folder alone.
  SharedModuleFolder,
  // Two host games whose 3RDPARTY.DAT are links to one list in C:\SHARED:
  // the runs share the list's real folder alone.
  LinkedList,
};

struct Game {
  std::string lord_dir;  // as typed, C:\LORD1
  fs::path lord, module, list;  // list: the real file behind 3RDPARTY.DAT
};

// Drive C: with the host games of a layout; game 1 and game 2 are the same
// one for OneGame.
struct Host {
  TempDir dir;
  fs::path c = dir.path() / "C";
  Game games[2];

  explicit Host(Layout layout) {
    if (layout == Layout::OneGame) {
      const HostFolder h = MakeHostFolder(c);
      games[0] = games[1] = {"C:\\LORD", h.lord, h.module, h.lord / "3RDPARTY.DAT"};
      return;
    }
    const HostFolder one = MakeHostFolder(c, "LORD1");
    games[0] = {"C:\\LORD1", one.lord, one.module, one.lord / "3RDPARTY.DAT"};
    if (layout == Layout::SharedModuleFolder) {
      const fs::path lord2 = c / "LORD2";
      fs::create_directory(lord2);
      WriteBytes(lord2 / "3RDPARTY.DAT", kSampleList);
      WriteBytes(lord2 / "LOGNOW.TXT", kSampleNews);
      fs::create_directory_symlink("../LORD1/KELMOOR", lord2 / "KELMOOR");
      games[1] = {"C:\\LORD2", lord2, lord2 / "KELMOOR", lord2 / "3RDPARTY.DAT"};
      return;
    }
    const HostFolder two = MakeHostFolder(c, "LORD2");
    const fs::path shared = c / "SHARED" / "3RDPARTY.DAT";
    fs::create_directory(shared.parent_path());
    WriteBytes(shared, kSampleList);
    for (const HostFolder* h : {&one, &two}) {
      fs::remove(h->lord / "3RDPARTY.DAT");
      fs::create_symlink("../SHARED/3RDPARTY.DAT", h->lord / "3RDPARTY.DAT");
    }
    games[1] = {"C:\\LORD2", two.lord, two.module, shared};
    games[0].list = shared;
  }

  // As an earlier install leaves game `g`.
  void Installed(int g) const {
    const Game& game = games[g];
    WriteBytes(game.list, ReadBytes(game.list).value_or("") + IgmEntryText(game.lord_dir));
    WriteBytes(game.module / "KELMOOR.CFG", ConfigText(game.lord_dir));
  }

  RunOptions Options(int g, const std::vector<std::string>& env = {}) const {
    RunOptions o;
    o.program = games[g].module / "KMSETUP.EXE";
    o.cwd = games[g].module;
    o.drives = {{'C', c}};
    o.env = env;
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return o;
  }
};

// The install's dialogue up to its last answer.
void AnswerTheInstall(Session& s, const std::string& lord_dir) {
  const std::pair<const char*, std::string> steps[] = {
      {kMenuText, "I"},
      {"Enter LORD Directory (ex. C:\\LORD):", lord_dir + "\r"},
      {"Enter your first name (Sysop):", "First\r"},
      {"Enter your last name (Sysop):", "Last\r"},
      {"Enter name of BBS:", "Example BBS\r"},
      {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
  };
  for (const auto& [prompt, keys] : steps) {
    ASSERT_TRUE(s.WaitForText(prompt, 10000)) << s.Screen();
    s.Type(keys);
  }
}

void StartTheUninstall(Session& s) {
  ASSERT_TRUE(s.WaitForText(kMenuText, 10000)) << s.Screen();
  s.Type("U");
}

// Waits until the fault library's log says the run stopped itself.
bool StoppedByTheLibrary(Session& s, const fs::path& log) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReadBytes(log).value_or("").find(" stop ") != std::string::npos) return true;
    if (!s.Running()) return false;
    s.WaitQuiet(20, 20);
  }
  return false;
}

// The processor time process `pid` has used so far, in milliseconds.
long CpuMilliseconds(pid_t pid) {
  const std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // After the command's closing parenthesis: the state (field 3) ... the
  // user and system times (fields 14 and 15), in clock ticks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string field;
  long ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n)
    if (n >= 14) ticks += std::stol(field);
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// The MORE pause ends the run: 0, the terminal as it was.
void EndAtMore(Session& s, const char* who) {
  SCOPED_TRACE(who);
  ASSERT_TRUE(s.WaitForText(kMore, 10000)) << s.Screen();
  s.Type(" ");
  EXPECT_EQ(s.WaitExit(), 0) << s.Screen();
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

struct OneRun {
  Op op;
  int game;  // 0 or 1
};

struct Case {
  const char* name;
  Layout layout;
  OneRun first, second;
};

const Case kCases[] = {
    {"one game: install, install", Layout::OneGame, {Op::Install, 0}, {Op::Install, 1}},
    {"one game: install, uninstall", Layout::OneGame, {Op::Install, 0}, {Op::Uninstall, 1}},
    {"one game: uninstall, install", Layout::OneGame, {Op::Uninstall, 0}, {Op::Install, 1}},
    {"a shared module folder: install, install", Layout::SharedModuleFolder, {Op::Install, 0}, {Op::Install, 1}},
    {"a linked list: install, install", Layout::LinkedList, {Op::Install, 0}, {Op::Install, 1}},
    {"a linked list: install, uninstall", Layout::LinkedList, {Op::Install, 0}, {Op::Uninstall, 1}},
    {"a linked list: uninstall, install", Layout::LinkedList, {Op::Uninstall, 1}, {Op::Install, 0}},
};

// What the host holds once `run` is done on it: each game's list and news,
// and each module folder's KELMOOR.CFG (nullopt: none).
struct Expected {
  std::string list[2], news[2];
  std::optional<std::string> config[2];
};

std::string WithoutEntry(std::string list, const std::string& entry) {
  for (std::size_t at; (at = list.find(entry)) != std::string::npos;) list.erase(at, entry.size());
  return list;
}

void Apply(const Host& h, const OneRun& run, Expected& e) {
  const Game& game = h.games[run.game];
  // Games that share a file see the change in both.
  auto same_list = [&](int g) { return h.games[g].list == game.list; };
  auto same_folder = [&](int g) { return fs::equivalent(h.games[g].module, game.module); };
  auto same_news = [&](int g) { return h.games[g].lord == game.lord; };
  for (int g = 0; g < 2; ++g) {
    if (run.op == Op::Install) {
      if (same_list(g)) e.list[g] += IgmEntryText(game.lord_dir);
      if (same_news(g)) e.news[g] += kAnnouncementText;
      if (same_folder(g)) e.config[g] = ConfigText(game.lord_dir);
    } else {
      if (same_list(g)) e.list[g] = WithoutEntry(e.list[g], IgmEntryText(game.lord_dir));
      if (same_folder(g)) e.config[g] = std::nullopt;
    }
  }
}

TEST(TwoRuns, TheSecondWaitsForTheFirstAndBothAreDone) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Host h(c.layout);
    for (const OneRun& run : {c.first, c.second})
      if (run.op == Op::Uninstall) h.Installed(run.game);
    // An uninstall that ends first would take the module folder, and the
    // second run's install with it: the sysop's notes keep it.
    if (c.first.op == Op::Uninstall && c.second.op == Op::Install &&
        fs::equivalent(h.games[c.first.game].module, h.games[c.second.game].module))
      WriteBytes(h.games[c.first.game].module / "NOTES.TXT", kNotes);
    Expected want;
    for (int g = 0; g < 2; ++g) {
      want.list[g] = ReadBytes(h.games[g].list).value_or("");
      want.news[g] = ReadBytes(h.games[g].lord / "LOGNOW.TXT").value_or("");
      want.config[g] = ReadBytes(h.games[g].module / "KELMOOR.CFG");
    }
    Apply(h, c.first, want);
    Apply(h, c.second, want);

    // The first run, held with its locks taken.
    TempDir logs;
    const fs::path log = logs.path() / "calls.log";
    const bool first_installs = c.first.op == Op::Install;
    Session first(h.Options(c.first.game, first_installs ? std::vector<std::string>{
                                                               std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY,
                                                               "KM_FAULT_CALL=renameat2", "KM_FAULT_N=1",
                                                               "KM_FAULT_ACTION=stop", "KM_FAULT_LOG=" + log.string()}
                                                         : std::vector<std::string>{}));
    if (first_installs) {
      ASSERT_NO_FATAL_FAILURE(AnswerTheInstall(first, h.games[c.first.game].lord_dir));
      ASSERT_TRUE(StoppedByTheLibrary(first, log)) << first.Screen();
    } else {
      ASSERT_NO_FATAL_FAILURE(StartTheUninstall(first));
      ASSERT_TRUE(first.WaitForText(kDone, 10000)) << first.Screen();
      ASSERT_TRUE(first.WaitForText(kMore, 10000)) << first.Screen();
    }
    const HostTree held = SnapshotTree(h.c);

    // The second run waits and writes nothing.
    Session second(h.Options(c.second.game));
    if (c.second.op == Op::Install) {
      ASSERT_NO_FATAL_FAILURE(AnswerTheInstall(second, h.games[c.second.game].lord_dir));
    } else {
      ASSERT_NO_FATAL_FAILURE(StartTheUninstall(second));
    }
    EXPECT_TRUE(second.WaitForText(kWaitMessage, 10000)) << "the second run does not wait\n" << second.Screen();
    second.WaitQuiet(300);
    EXPECT_TRUE(second.Running());
    // It sleeps between its looks at the lock: the wait costs no processor time.
    const long cpu_before = CpuMilliseconds(second.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(CpuMilliseconds(second.Pid()) - cpu_before, 100) << "of 500 ms waiting";
    EXPECT_EQ(TreeDiff(SnapshotTree(h.c), held), "") << "written while the first run holds its locks";

    // The first ends, then the second goes on.
    if (first_installs) first.Signal(SIGCONT);
    EndAtMore(first, "the first run");
    if (c.second.op == Op::Uninstall) {
      EXPECT_TRUE(second.WaitForText(kDone, 10000)) << second.Screen();
    }
    EndAtMore(second, "the second run");

    for (int g = 0; g < 2; ++g) {
      SCOPED_TRACE(h.games[g].lord_dir);
      EXPECT_EQ(ReadBytes(h.games[g].list), want.list[g]);
      EXPECT_EQ(ReadBytes(h.games[g].lord / "LOGNOW.TXT"), want.news[g]);
      EXPECT_EQ(ReadBytes(h.games[g].module / "KELMOOR.CFG"), want.config[g]);
    }
    // Nothing of either run is left over.
    for (const auto& item : fs::recursive_directory_iterator(h.c))
      EXPECT_EQ(item.path().filename().string().find(".kmsetup-"), std::string::npos) << item.path();
  }
}

}  // namespace
