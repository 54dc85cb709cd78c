// A drive variable that is set but empty, as a script whose variable came
// out empty sets it: the start is refused with one line that names it,
// before a terminal or a file is touched, interactive and scripted alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "e2e/host_tree.h"

namespace fs = std::filesystem;

namespace {

TEST(DriveSetting, AnEmptyVariableRefusesTheStartAndNamesIt) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* setting;  // NAME=, the variable left empty
    const char* line;
  } cases[] = {
      {"interactive, C: empty", {}, "KMSETUP_DRIVE_C=",
       "kmsetup: KMSETUP_DRIVE_C is set but empty (unset it, or name drive C:'s folder)\n"},
      {"scripted uninstall, a second drive empty", {"uninstall"}, "KMSETUP_DRIVE_e=",
       "kmsetup: KMSETUP_DRIVE_e is set but empty (unset it, or name drive E:'s folder)\n"},
      {"scripted install, C: empty in lower case",
       {"install", "--lord-dir=C:\\LORD", "--sysop-first=A", "--sysop-last=B", "--bbs-name=C", "--bbs-type=D"},
       "KMSETUP_DRIVE_c=", "kmsetup: KMSETUP_DRIVE_c is set but empty (unset it, or name drive C:'s folder)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const HostFolder host = MakeHostFolder(dir.path() / "C");
    WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + IgmEntryText("C:\\LORD"));
    WriteBytes(host.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
    const HostTree before = SnapshotTree(dir.path(), true);
    RunOptions o;
    o.program = host.installer;
    o.cwd = host.module;
    o.args = c.args;
    o.drives = {{'C', host.drive_root}};
    o.env = {c.setting};
    Session s(o);
    EXPECT_EQ(s.WaitExit(), 1);
    EXPECT_EQ(s.Stderr(), c.line);
    EXPECT_EQ(s.Stdout(), "");
    EXPECT_EQ(s.RawOutput(), "") << "nothing is drawn";
    EXPECT_TRUE(s.TerminalSettingsRestored());
    EXPECT_EQ(TreeDiff(SnapshotTree(dir.path(), true), before), "");
  }
}

}  // namespace
