// What a failed stop tells the sysop: the one runtime-error line on standard
// output, and on standard error one line that names the DOS path (or the
// terminal) with the host's own reason, or the DOS rule that refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  const char* name;
  bool uninstall;
  std::function<void(const HostFolder&)> prepare;
  std::vector<std::string> fault;  // settings of the preloaded fault library
  int code;
  std::string err;
};

// A host folder ready for the run; an uninstall finds the module installed.
void Prepare(const HostFolder& host, bool uninstall) {
  if (!uninstall) return;
  WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + IgmEntryText("C:\\LORD"));
  WriteBytes(host.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
}

std::vector<std::string> Fault(const std::string& call, int n, const std::string& error) {
  return {std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY, "KM_FAULT_CALL=" + call, "KM_FAULT_N=" + std::to_string(n),
          "KM_FAULT_ERRNO=" + error, "ASAN_OPTIONS=verify_asan_link_order=0"};
}

void ReadOnly(const fs::path& p) { fs::permissions(p, fs::perms(0444)); }

const Case kCases[] = {
    {"NewsFileMissing", false, [](const HostFolder& h) { fs::remove(h.lord / "LOGNOW.TXT"); }, {}, 2,
     "kmsetup: C:\\LORD\\LOGNOW.TXT: No such file or directory\n"},
    {"ConfigurationReadOnly", false,
     [](const HostFolder& h) {
       WriteBytes(h.module / "KELMOOR.CFG", "C:\\OLD\r\n");
       ReadOnly(h.module / "KELMOOR.CFG");
     },
     {}, 5, "kmsetup: C:\\LORD\\KELMOOR\\KELMOOR.CFG: Access denied (read-only)\n"},
    {"ListIsADirectory", false,
     [](const HostFolder& h) {
       fs::remove(h.lord / "3RDPARTY.DAT");
       fs::create_directory(h.lord / "3RDPARTY.DAT");
     },
     {}, 5, "kmsetup: C:\\LORD\\3RDPARTY.DAT: Access denied (a directory)\n"},
    {"ConfigurationWriteFails", false, nullptr, Fault("write", 1, "EIO"), 160,
     "kmsetup: C:\\LORD\\KELMOOR\\KELMOOR.CFG: Input/output error\n"},
    {"TemporaryListFillsTheDisk", true, nullptr, Fault("write", 1, "ENOSPC"), 101,
     "kmsetup: TEMP.FIL: No space left on device\n"},
    {"ListReadOnlyAtUninstall", true, [](const HostFolder& h) { ReadOnly(h.lord / "3RDPARTY.DAT"); }, {}, 5,
     "kmsetup: C:\\LORD\\3RDPARTY.DAT: Access denied (read-only)\n"},
    {"TerminalWriteFails", false, nullptr, Fault("tty_write", 3, "EIO"), 160,
     "kmsetup: /dev/tty: Input/output error\n"},
    {"TerminalReadFails", false, nullptr, Fault("tty_read", 2, "EIO"), 161,
     "kmsetup: /dev/tty: Input/output error\n"},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FailureReport : public ::testing::TestWithParam<Case> {};

TEST_P(FailureReport, OneLineOnEachStream) {
  const Case& c = GetParam();
  TempDir tmp;
  const HostFolder host = MakeHostFolder(tmp.path());
  Prepare(host, c.uninstall);
  if (c.prepare) c.prepare(host);
  RunOptions o;
  o.program = host.installer;
  o.cwd = host.module;
  o.drives = {{'C', host.drive_root}};
  o.env = c.fault;
  Session s(o);
  // The dialogue as far as the run gets; a stop ends it early.
  const std::vector<std::pair<std::string, std::string>> steps =
      c.uninstall ? std::vector<std::pair<std::string, std::string>>{{kMenuText, "U"}}
                  : std::vector<std::pair<std::string, std::string>>{
                        {kMenuText, "I"},
                        {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
                        {"Enter your first name (Sysop):", "First\r"},
                        {"Enter your last name (Sysop):", "Last\r"},
                        {"Enter name of BBS:", "Example BBS\r"},
                        {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"}};
  for (const auto& [prompt, keys] : steps) {
    if (!s.WaitForText(prompt, 3000)) break;
    s.Type(keys);
  }
  EXPECT_EQ(s.WaitExit(), c.code) << s.Screen();
  char code[4];
  std::snprintf(code, sizeof code, "%03d", c.code);
  EXPECT_TRUE(std::regex_match(s.Stdout(), std::regex(std::string("Runtime error ") + code +
                                                      " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << s.Stdout();
  EXPECT_EQ(s.Stderr(), c.err);
  EXPECT_TRUE(s.TerminalSettingsRestored());
}

// A drawing whose write failed is not taken as shown: the screen the run
// ends on has it, drawn again before the end.
TEST(FailureReportScreen, FailedDrawingIsShownAtTheEnd) {
  TempDir tmp;
  const HostFolder host = MakeHostFolder(tmp.path());
  RunOptions o;
  o.program = host.installer;
  o.cwd = host.module;
  o.drives = {{'C', host.drive_root}};
  o.env = Fault("tty_write", 3, "EIO");  // the second line of the title
  Session s(o);
  EXPECT_EQ(s.WaitExit(), 160);
  EXPECT_EQ(s.Row(1), std::string(19, ' ') + "KELMOOR Restaurant & Tavern Installation") << s.Screen();
  EXPECT_EQ(s.Row(2), std::string(21, ' ') + "Installer by the Kelmoor module team") << s.Screen();
}

INSTANTIATE_TEST_SUITE_P(Stops, FailureReport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
