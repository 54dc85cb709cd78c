// The Windows program against the Linux build, screen for screen: the same
// menu, install dialogue and uninstall, typed key for key into both on
// identical host trees, every screen on the way compared cell for cell
// (text and colour), then the exit codes and every host file byte for byte.
// Run by tools/windows.sh with KM_WINE_BINARY (the Windows program) and
// KM_WINE_RUNNER (how to start it: wine on the terminal); the Linux build
// is the one beside the tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "e2e/host_tree.h"

namespace fs = std::filesystem;

namespace {

// What a screen shows: each row's text, then the colour of each cell that
// is not blank.
std::string Shot(Session& s) {
  std::string shot;
  for (int row = 1; row <= 25; ++row) {
    shot += s.Row(row) + "\n  ";
    for (int col = 1; col <= 80; ++col) {
      const ScreenCell c = s.Cell(row, col);
      if (!c.text.empty() && c.text != " ") shot += std::to_string(c.fg) + (c.bg == -1 ? "" : "/" + std::to_string(c.bg)) + " ";
    }
    shot += "\n";
  }
  const auto [row, col] = s.Cursor();
  return shot + "cursor " + std::to_string(row) + "," + std::to_string(col) + "\n";
}

// One side of the comparison: its program, how it is started, its tree.
struct Side {
  const char* name;
  bool windows;
  TempDir dir;
  HostFolder host;
};

void Use(const Side& side) {
  // The harness takes the program and its runner from these, at each start.
  const char* binary = std::getenv("KM_WINE_BINARY");
  const char* runner = std::getenv("KM_WINE_RUNNER");
  if (side.windows) {
    setenv("KM_E2E_BINARY", binary, 1);
    setenv("KM_E2E_RUNNER", runner, 1);
  } else {
    unsetenv("KM_E2E_BINARY");
    unsetenv("KM_E2E_RUNNER");
  }
}

// A step: wait for `text` on the screen, take the screen, type `keys`.
struct Step {
  std::string text, keys;
};

struct Recorded {
  std::vector<std::string> shots;
  std::optional<int> code;
};

Recorded Drive(Side& side, const std::vector<Step>& steps, int rows) {
  Use(side);
  Recorded run;
  RunOptions o;
  o.program = side.host.installer;
  o.cwd = side.host.module;
  o.drives = {{'C', side.dir.path()}};
  o.rows = rows;
  o.stdout_to_terminal = true;  // as wine needs it for its console, on both sides
  Session s(o);
  for (const Step& step : steps) {
    EXPECT_TRUE(s.WaitForText(step.text)) << side.name << " never showed \"" << step.text << "\"\n" << s.Screen();
    s.WaitQuiet(200);
    run.shots.push_back(Shot(s));
    s.Type(step.keys);
  }
  run.code = s.WaitExit();
  return run;
}

// The running program's file goes right after its end on Windows, and its
// folder with it where that is empty.
void AwaitTheCleanUp(const HostFolder& host) {
  for (int i = 0; i < 100 && fs::exists(host.installer); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 30 && fs::exists(host.module) && fs::is_empty(host.module); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

class WindowsScreens : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (std::getenv("KM_WINE_BINARY") == nullptr || std::getenv("KM_WINE_RUNNER") == nullptr)
      GTEST_SKIP() << "run by tools/windows.sh, which names the Windows program and its runner";
  }
  // Both sides through the same steps; every screen, the exit codes and
  // the trees compared; the screens that matched are counted.
  void Compare(const std::vector<Step>& steps, void (*prepare)(const HostFolder&)) {
    Side linux_side{"the Linux build", false, {}, {}}, windows_side{"the Windows program", true, {}, {}};
    for (Side* side : {&linux_side, &windows_side}) {
      Use(*side);
      side->host = MakeHostFolder(side->dir.path());
      if (prepare != nullptr) prepare(side->host);
    }
    const Recorded want = Drive(linux_side, steps, GetParam());
    const Recorded got = Drive(windows_side, steps, GetParam());
    ASSERT_EQ(got.shots.size(), want.shots.size());
    for (std::size_t i = 0; i < want.shots.size(); ++i) {
      EXPECT_EQ(got.shots[i], want.shots[i]) << "screen " << i + 1 << ", waiting for \"" << steps[i].text << "\"";
      if (got.shots[i] == want.shots[i]) ++matched;
    }
    EXPECT_EQ(got.code, want.code);
    // What the Linux build removed at its end goes on Windows right after it.
    if (!fs::exists(linux_side.host.installer)) AwaitTheCleanUp(windows_side.host);
    HostTree windows_tree = SnapshotTree(windows_side.dir.path()), linux_tree = SnapshotTree(linux_side.dir.path());
    // The two builds' own files differ; where they stay, they stay on both.
    const std::string installer = fs::relative(linux_side.host.installer, linux_side.dir.path()).generic_string();
    EXPECT_EQ(windows_tree.erase(installer), linux_tree.erase(installer)) << "the installer stays on one side only";
    EXPECT_EQ(TreeDiff(windows_tree, linux_tree), "")
        << "the host files after " << windows_side.name << " against " << linux_side.name;
    RecordProperty("screens_matched", matched);
    std::printf("screens matched: %d\n", matched);
  }
  int matched = 0;
};

const std::string kMenu = kMenuText;

TEST_P(WindowsScreens, MenuAndQuit) { Compare({{kMenu, "xq"}}, nullptr); }

TEST_P(WindowsScreens, InstallDialogue) {
  Compare({{kMenu, "i"},
           {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
           {"Enter your first name (Sysop):", "Ann\r"},
           {"Enter your last name (Sysop):", "Lee\x7f\x7f" "ee\r"},
           {"Enter name of BBS:", "Example BBS\r"},
           {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
           {"<MORE>", " "}},
          nullptr);
}

void Installed(const HostFolder& host) {
  WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + IgmEntryText("C:\\LORD"));
  WriteBytes(host.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
  for (const char* name : {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "LOCCHAT.TXT"})
    WriteBytes(host.module / name, std::string(name) + "\r\n");
}

TEST_P(WindowsScreens, Uninstall) { Compare({{kMenu, "u"}, {"<MORE>", "\r"}}, Installed); }

INSTANTIATE_TEST_SUITE_P(Sizes, WindowsScreens, testing::Values(25, 24),
                         [](const testing::TestParamInfo<int>& info) { return "At80x" + std::to_string(info.param); });

}  // namespace
