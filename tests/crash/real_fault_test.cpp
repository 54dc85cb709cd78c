// Real faults instead of injected ones: the host folder on a small tmpfs of
// its own, mounted in a private mount namespace so nothing leaks to the
// machine, filled up before the run or remounted read-only during it. The
// real binary meets the kernel's own ENOSPC and EROFS. Skipped, in one line,
// where the machine refuses to mount.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "crash/dialogue.h"
#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPage = 4096;

// The process's own mount namespace, made once; why not, when refused.
std::optional<std::string> PrivateMounts() {
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("making the mounts private: ") + std::strerror(errno);
    return std::nullopt;
  }();
  return refused;
}

// A tmpfs of `pages` pages at `where`, unmounted at the end.
class SmallTmpfs {
 public:
  SmallTmpfs(const fs::path& where, std::size_t pages) : where_(where) {
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(pages * kPage) + ",mode=0755";
    if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      refused_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallTmpfs() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  const std::optional<std::string>& refused() const { return refused_; }
  bool RemountReadOnly() {
    return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }
  std::size_t FreePages() const {
    struct statvfs s {};
    return statvfs(where_.c_str(), &s) == 0 ? static_cast<std::size_t>(s.f_bavail) * s.f_frsize / kPage : 0;
  }
  // Takes every free page, then gives `left` of them back.
  bool FillLeaving(std::size_t left) {
    const fs::path filler = where_ / "FILLER";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string page(kPage, 'x');
    off_t size = 0;
    while (write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) size += kPage;
    const bool ok = ftruncate(fd, size - static_cast<off_t>(left * kPage)) == 0;
    close(fd);
    return ok && FreePages() == left;
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::optional<std::string> refused_;
};

// Host files that fill their last page to the byte, so any append needs a
// new one: the sample's lines, then more lines of the same kind.
std::string FillPage(const std::string& start, const std::string& line) {
  std::string text = start;
  while (text.size() + line.size() + 3 <= kPage) text += line;
  return text + std::string(kPage - text.size() - 2, '-') + "\r\n";
}

struct Host {
  fs::path drive, lord, module;
  std::string list, news;
};

// The host folder on the tmpfs; the installer itself stays where it was
// built, so the medium holds only the host's and the module's files.
Host MakeHost(const fs::path& drive, bool full_pages, bool installed) {
  Host h{drive, drive / "LORD", drive / "LORD" / "KELMOOR", kSampleList, kSampleNews};
  fs::create_directories(h.module);
  if (installed) {
    const std::size_t second = h.list.find("C:\\LORD\\SALTMRSH");
    h.list = h.list.substr(0, second) + IgmEntryText("C:\\LORD") + h.list.substr(second);
    WriteBytes(h.module / "KELMOOR.CFG", ConfigText("C:\\LORD", "Sysop", "Tester"));
  }
  if (full_pages) {
    h.list = FillPage(h.list, "C:\\LORD\\FILLER\\FILLER.EXE *\r\n`@A filler module\r\n");
    h.news = FillPage(h.news, "`2Another quiet day in the realm.\r\n");
  }
  WriteBytes(h.lord / "3RDPARTY.DAT", h.list);
  WriteBytes(h.lord / "LOGNOW.TXT", h.news);
  WriteBytes(h.module / "KELMOOR.EXE", "MZ stand-in game\r\n");
  WriteBytes(h.module / "KELMOOR.DOC", "Stand-in manual.\r\n");
  WriteBytes(h.module / "BARPLYR.DAT", std::string("\0\1\2\3", 4));
  WriteBytes(h.module / "LOCCHAT.TXT", "Stand-in chat lines.\r\n");
  return h;
}

struct Outcome {
  std::optional<int> exit_code;
  std::string out, screen;
  bool restored = false;
};

Outcome RunDialogue(const Host& h, bool uninstall, const std::function<void(std::size_t)>& before_step) {
  RunOptions options;
  options.cwd = h.module;
  options.drives = {{'C', h.drive}};
  Outcome o;
  Session s(options);
  crash::PlayDialogue(s, uninstall ? crash::UninstallDialogue() : crash::InstallDialogue(), before_step);
  o.exit_code = s.WaitExit(8000);
  o.out = s.Stdout();
  o.screen = s.Screen();
  o.restored = s.TerminalSettingsRestored();
  return o;
}

// The old bytes, or the old bytes and the whole record.
bool OldOrWhole(const std::optional<std::string>& now, const std::string& old, const std::string& record) {
  return now == old || now == old + record;
}

struct Case {
  const char* name;
  bool uninstall;
  enum { Full, ReadOnly } fault;
  std::size_t pages_left;  // Full: free pages left at the start
  std::size_t remount_at;  // ReadOnly: the dialogue step before which the medium turns read-only
  int exit_code;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RealFault : public ::testing::TestWithParam<Case> {};

TEST_P(RealFault, FailsWithItsNumberAndKeepsTheHostsBytes) {
  const Case& c = GetParam();
  if (auto refused = PrivateMounts()) GTEST_SKIP() << "skipped: this machine refuses to mount file systems (" << *refused << ")";
  TempDir tmp;
  SmallTmpfs medium(tmp.path() / "medium", 64);
  if (medium.refused()) GTEST_SKIP() << "skipped: this machine refuses to mount file systems (" << *medium.refused() << ")";

  const Host h = MakeHost(tmp.path() / "medium" / "C", c.fault == Case::Full && c.pages_left > 0, c.uninstall);
  if (c.fault == Case::Full) {
    ASSERT_TRUE(medium.FillLeaving(c.pages_left)) << medium.FreePages() << " pages free";
  }
  bool remounted = false;
  const Outcome o = RunDialogue(h, c.uninstall, [&](std::size_t step) {
    if (c.fault == Case::ReadOnly && step == c.remount_at) remounted = medium.RemountReadOnly();
  });
  if (c.fault == Case::ReadOnly) {
    ASSERT_TRUE(remounted) << "the remount did not happen";
  }

  EXPECT_EQ(o.exit_code, c.exit_code) << o.screen;
  EXPECT_TRUE(std::regex_match(o.out, std::regex("Runtime error " + std::to_string(c.exit_code) +
                                                 " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << o.out;
  EXPECT_TRUE(o.restored);

  const auto list = ReadBytes(h.lord / "3RDPARTY.DAT");
  const auto news = ReadBytes(h.lord / "LOGNOW.TXT");
  const auto config = ReadBytes(h.module / "KELMOOR.CFG");
  auto state = [](const std::optional<std::string>& now, const std::string& old) {
    return !now ? "absent" : now == old ? "old" : now->size() > old.size() ? "appended" : "changed";
  };
  std::cout << "real fault " << c.name << ": exit code " << (o.exit_code ? std::to_string(*o.exit_code) : "none")
            << ", 3RDPARTY.DAT " << state(list, h.list) << ", LOGNOW.TXT " << state(news, h.news)
            << ", KELMOOR.CFG " << (!config ? "absent" : std::to_string(config->size()) + " bytes") << "\n";
  if (c.uninstall) {
    EXPECT_EQ(list, h.list) << "the list changed";
    EXPECT_EQ(ReadBytes(h.module / "KELMOOR.CFG"), ConfigText("C:\\LORD", "Sysop", "Tester"));
    for (const char* name : {"KELMOOR.EXE", "KELMOOR.DOC", "BARPLYR.DAT", "LOCCHAT.TXT"})
      EXPECT_TRUE(fs::exists(h.module / name)) << name << " went with the list unchanged";
  } else if (c.fault == Case::ReadOnly || c.pages_left == 0) {
    // Nothing could be written, the configuration file first.
    EXPECT_EQ(list, h.list) << "the list changed";
    EXPECT_EQ(news, h.news) << "the news file changed";
  } else {
    // Where the room ran out is the file system's affair; whatever it
    // refused, the host's bytes stay and a record is whole or absent, the
    // announcement never without the entry.
    EXPECT_TRUE(OldOrWhole(list, h.list, IgmEntryText("C:\\LORD"))) << "3RDPARTY.DAT is neither old nor whole";
    EXPECT_TRUE(OldOrWhole(news, h.news, kAnnouncementText)) << "LOGNOW.TXT is neither old nor whole";
    EXPECT_TRUE(news == h.news || list != h.list) << "the announcement came without the entry";
    EXPECT_TRUE(news == h.news) << "the run ended with 101 but every record was written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tmpfs, RealFault,
    ::testing::Values(Case{"install_full", false, Case::Full, 0, 0, 101},
                      Case{"install_one_page_left", false, Case::Full, 1, 0, 101},
                      Case{"install_two_pages_left", false, Case::Full, 2, 0, 101},
                      Case{"uninstall_full", true, Case::Full, 0, 0, 101},
                      Case{"install_read_only_at_first_name", false, Case::ReadOnly, 0, 2, 150},
                      Case{"uninstall_read_only_at_menu", true, Case::ReadOnly, 0, 0, 150}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
