// The kernel's confinement of a run, seen from outside: a preloaded library
// sends one file operation of a real install or uninstall to a decoy outside
// the drives. Confined, the kernel refuses it (the run stops with 5, the
// decoy keeps its bytes); with confinement turned off the same redirect
// reaches the decoy, so the test would see a confinement that confines
// nothing.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#endif

int KernelLandlockAbi() {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

const char* const kDecoyBytes = "root's own file, outside every drive\r\n";

struct Outcome {
  int code = -1;
  std::string out, err;
  std::optional<std::string> decoy;  // nullopt: the decoy is gone
};

// One scripted run in a fresh host folder on C:, with `name` sent to a
// decoy beside (not beneath) the drive.
Outcome RunRedirected(const std::vector<std::string>& args, const std::string& name, bool confined, bool installed) {
  TempDir temp;
  const fs::path drive = temp.path() / "drive";
  const HostFolder host = MakeHostFolder(drive);
  if (installed) {
    WriteBytes(host.module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
    WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + IgmEntryText("C:\\LORD"));
  }
  const fs::path decoy = temp.path() / "outside" / "DECOY.TXT";
  fs::create_directories(decoy.parent_path());
  WriteBytes(decoy, kDecoyBytes);

  RunOptions options;
  options.program = host.installer;
  options.args = args;
  options.cwd = host.module;
  options.drives = {{'C', drive}};
  options.env = {std::string("LD_PRELOAD=") + KM_REDIRECT_LIBRARY, "KM_REDIRECT_NAME=" + name,
                 "KM_REDIRECT_TO=" + decoy.string(), "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (!confined) options.env.push_back("KMSETUP_CONFINE=off");
  Session s(options);
  Outcome o;
  o.code = s.WaitExit(20000).value_or(-1);
  o.out = s.Stdout();
  o.err = s.Stderr();
  o.decoy = ReadBytes(decoy);
  return o;
}

const std::vector<std::string> kInstall = {"install",     "--lord-dir",  "C:\\LORD", "--sysop-first", "Ann",
                                           "--sysop-last", "Lee",        "--bbs-name", "Example BBS",  "--bbs-type",
                                           "DOORSYS"};

TEST(Confinement, AFileOutsideTheDrivesIsRefusedByTheKernel) {
  if (KernelLandlockAbi() == 0 || !ProgramRunsConfined())
    GTEST_SKIP() << "the program runs unconfined here (no Landlock in this kernel or under this runner)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* name;
    bool installed;
    std::string reached;  // the decoy's bytes where the redirect got through
    bool removed;         // ... or the decoy gone
  } cases[] = {
      {"the install's append to the news", kInstall, "LOGNOW.TXT", false,
       std::string(kDecoyBytes) + kAnnouncementText, false},
      {"the uninstall's erase of a module file", {"uninstall"}, "KELMOOR.DOC", true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome confined = RunRedirected(c.args, c.name, true, c.installed);
    EXPECT_EQ(confined.code, 5) << confined.out << confined.err;
    EXPECT_NE(confined.out.find("Runtime error 005 at "), std::string::npos) << confined.out;
    EXPECT_NE(confined.err.find(std::string(c.name) + ": Permission denied"), std::string::npos) << confined.err;
    EXPECT_EQ(confined.decoy, std::optional<std::string>(kDecoyBytes));

    // The same run unconfined: the redirect does reach the decoy.
    const Outcome open = RunRedirected(c.args, c.name, false, c.installed);
    EXPECT_EQ(open.code, 0) << open.out << open.err;
    if (c.removed)
      EXPECT_EQ(open.decoy, std::nullopt);
    else
      EXPECT_EQ(open.decoy, std::optional<std::string>(c.reached));
  }
}

// Confined, the whole install and uninstall still do what they always did.
TEST(Confinement, InstallAndUninstallWorkConfined) {
  if (KernelLandlockAbi() == 0 || !ProgramRunsConfined())
    GTEST_SKIP() << "the program runs unconfined here (no Landlock in this kernel or under this runner)";
  TempDir temp;
  const HostFolder host = MakeHostFolder(temp.path());
  RunOptions options;
  options.program = host.installer;
  options.cwd = host.module;
  options.drives = {{'C', temp.path()}};
  options.args = kInstall;
  {
    Session s(options);
    ASSERT_EQ(s.WaitExit(20000), 0) << s.Stdout() << s.Stderr();
  }
  EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), std::string(kSampleList) + IgmEntryText("C:\\LORD"));
  EXPECT_EQ(ReadBytes(host.lord / "LOGNOW.TXT"), std::string(kSampleNews) + kAnnouncementText);
  options.args = {"uninstall"};
  {
    Session s(options);
    ASSERT_EQ(s.WaitExit(20000), 0) << s.Stdout() << s.Stderr();
  }
  EXPECT_EQ(ReadBytes(host.lord / "3RDPARTY.DAT"), std::string(kSampleList));
  EXPECT_FALSE(fs::exists(host.module)) << "the module folder is removed at the end";
}

}  // namespace
