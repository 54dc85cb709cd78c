// The installer on a hostile host, as it meets one: every name it makes,
// writes or deletes planted beforehand as a link out of the drive, a link
// to another host file, a hard link, a directory or a FIFO, run as root and
// as an unprivileged user; two runs at once; a start on no drive; a kill at
// every call of the list's move to another drive. After each run nothing
// has changed that the run does not own: every byte, owner and mode of the
// whole tree and of a victim file outside it is compared.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kHostUser = 1234;   // who owns the host's files
constexpr gid_t kHostGroup = 4321;  // the group of the victims
constexpr int kNobody = 65534;      // the unprivileged run's user and group
const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kConfig = ConfigText("C:\\LORD");
const std::string kVictimBytes = "victim bytes\r\n";
const std::string kOtherBytes = "another host file\r\n";
const char* const kMore = "<MORE>";
const char* const kWaitMessage = "Another KMSETUP is at work on these files; waiting for it to finish...";

// ---- The tree, every entry with its kind, owner, group, mode and bytes ----

struct Entry {
  char kind = '?';  // f file, d directory, l link (bytes: its target), p FIFO
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

std::string Show(const Entry& e) {
  std::ostringstream s;
  s << e.kind << " " << e.uid << ":" << e.gid << " " << std::oct << e.mode << " "
    << ::testing::PrintToString(e.bytes.size() > 200 ? e.bytes.substr(0, 200) + "..." : e.bytes);
  return s.str();
}

Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const fs::path& p = item.path();
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    Entry e;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.mode = st.st_mode & 07777;
    if (S_ISREG(st.st_mode)) {
      e.kind = 'f';
      e.bytes = ReadBytes(p).value_or("<unreadable>");
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.bytes = fs::read_symlink(p).string();
    } else if (S_ISFIFO(st.st_mode)) {
      e.kind = 'p';
    }
    tree[fs::relative(p, root).generic_string()] = e;
  }
  return tree;
}

void Own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(lchown(p.c_str(), uid, gid), 0) << p;
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
  }
}

// ---- The host -----------------------------------------------------------------

enum class Op { Install, Uninstall };
enum class Plant { LinkOutside, LinkToHostFile, HardLink, Directory, Fifo };
const Plant kPlants[] = {Plant::LinkOutside, Plant::LinkToHostFile, Plant::HardLink, Plant::Directory,
                         Plant::Fifo};

const char* NameOf(Plant p) {
  switch (p) {
    case Plant::LinkOutside: return "a link to a file outside the drive";
    case Plant::LinkToHostFile: return "a link to another host file";
    case Plant::HardLink: return "a hard link to another host file";
    case Plant::Directory: return "a directory";
    case Plant::Fifo: return "a FIFO";
  }
  return "?";
}

const std::vector<std::string> kModuleNames = {"TEMP.FIL",    "KELMOOR.CFG", "BARPLYR.DAT", "KELMOOR.DOC",
                                               "KELMOOR.EXE", "LOCCHAT.TXT", "KMSETUP.EXE"};
const std::vector<std::string> kPlantedNames = {"TEMP.FIL",    "KELMOOR.CFG", "BARPLYR.DAT",
                                                "KELMOOR.DOC", "KELMOOR.EXE", "LOCCHAT.TXT",
                                                "KMSETUP.EXE", "3RDPARTY.DAT", "LOGNOW.TXT"};

bool InModuleFolder(const std::string& name) {
  return std::find(kModuleNames.begin(), kModuleNames.end(), name) != kModuleNames.end();
}

// root/C is drive C: with the host game; root/outside holds the victim, on
// no drive; root/bin the program. The host's files belong to another user;
// the unprivileged run may write them through the group, as the game's
// own user could.
struct HostileHost {
  TempDir dir;
  fs::path root, victim, other, program;
  HostFolder host;
  int runner_uid, runner_gid;

  HostileHost(Op op, int uid, int gid) : root(dir.path()), runner_uid(uid), runner_gid(gid) {
    host = MakeHostFolder(root / "C");
    victim = root / "outside" / "victim.txt";
    other = host.lord / "OTHER.DAT";
    program = root / "bin" / "kmsetup";
    fs::create_directories(victim.parent_path());
    fs::create_directories(program.parent_path());
    fs::copy_file(KMSETUP_BINARY, program);
    WriteBytes(victim, kVictimBytes);
    WriteBytes(other, kOtherBytes);
    if (op == Op::Uninstall) {
      WriteBytes(host.lord / "3RDPARTY.DAT", std::string(kSampleList) + kEntry);
      WriteBytes(host.module / "KELMOOR.CFG", kConfig);
    }
    const gid_t group = kNobody;
    Own(root, 0, 0, 0755);
    Own(program.parent_path(), 0, 0, 0755);
    Own(program, 0, 0, 0755);
    Own(victim.parent_path(), kHostUser, kHostGroup, 0755);
    // Writable by everybody: a write through a link would show.
    Own(victim, kHostUser, kHostGroup, 0666);
    Own(other, kHostUser, kHostGroup, 0666);
    for (const auto& item : fs::recursive_directory_iterator(host.drive_root)) {
      if (item.path() == other) continue;
      Own(item.path(), kHostUser, group, item.is_directory() ? 0775 : 0664);
    }
    Own(host.drive_root, kHostUser, group, 0775);
  }

  fs::path PlaceOf(const std::string& name) const {
    return (InModuleFolder(name) ? host.module : host.lord) / name;
  }

  void PlantAt(const std::string& name, Plant plant) const {
    const fs::path at = PlaceOf(name);
    fs::remove_all(at);
    switch (plant) {
      case Plant::LinkOutside: fs::create_symlink(victim, at); break;
      case Plant::LinkToHostFile: fs::create_symlink(other, at); break;
      case Plant::HardLink: fs::create_hard_link(other, at); break;
      case Plant::Directory:
        fs::create_directory(at);
        Own(at, kHostUser, kNobody, 0775);
        break;
      case Plant::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
        Own(at, kHostUser, kNobody, 0666);
        break;
    }
    if (plant == Plant::LinkOutside || plant == Plant::LinkToHostFile) {
      ASSERT_EQ(lchown(at.c_str(), kHostUser, kNobody), 0);
    }
  }

  RunOptions Options() const {
    RunOptions o;
    o.program = program;
    o.cwd = host.module;
    o.drives = {{'C', host.drive_root}};
    o.uid = runner_uid;
    o.gid = runner_gid;
    return o;
  }

  // Everything but the program's own copy.
  Tree Now() const {
    Tree t = Snapshot(root);
    std::erase_if(t, [](const auto& kv) { return kv.first.starts_with("bin"); });
    return t;
  }
};

// ---- Running the dialogue -----------------------------------------------------

struct Step {
  const char* prompt;
  const char* keys;
};

std::vector<Step> Dialogue(Op op) {
  if (op == Op::Uninstall) return {{kMenuText, "U"}, {kMore, " "}};
  return {{kMenuText, "I"},
          {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
          {"Enter your first name (Sysop):", "First\r"},
          {"Enter your last name (Sysop):", "Last\r"},
          {"Enter name of BBS:", "Example BBS\r"},
          {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
          {kMore, " "}};
}

struct Outcome {
  std::optional<int> exit_code;
  std::string out, screen;
  bool restored = false;
};

// Types each answer once it is asked for; a MORE pause or an end before
// the last step ends the dialogue early.
Outcome RunDialogue(Session& s, Op op) {
  for (const Step& step : Dialogue(op)) {
    bool asked = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!asked && std::chrono::steady_clock::now() < deadline) {
      if (s.WaitForText(step.prompt, 20)) {
        asked = true;
      } else if (s.Screen().find(kMore) != std::string::npos) {
        s.Type(" ");
        break;
      } else if (!s.Running()) {
        break;
      }
    }
    if (!asked) break;
    s.Type(step.keys);
  }
  Outcome o;
  o.exit_code = s.WaitExit(8000);
  o.out = s.Stdout();
  o.screen = s.Screen();
  o.restored = s.TerminalSettingsRestored();
  return o;
}

// ---- The judgement ------------------------------------------------------------

std::string Without(std::string text, const std::string& part) {
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
  return text;
}

// Paths of the tree (before the run) that are the same file as `p`.
std::vector<std::string> SameFileAs(const fs::path& root, const fs::path& p) {
  std::vector<std::string> same;
  struct stat target {};
  if (stat(p.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return same;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(item.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino)
      same.push_back(fs::relative(item.path(), root).generic_string());
  }
  return same;
}

// The exit code a run with `plant` at `name` must end with: 5 where a file
// is meant and something else is in the way, before anything is written.
int ExpectedExit(Op op, const std::string& name, Plant plant, bool unprivileged) {
  const bool in_the_way = plant == Plant::Directory || plant == Plant::Fifo;
  // Confined, the kernel refuses the host's files where a link leads out of
  // the drives: the install stops with 5, the uninstall finds no list to
  // read (its handled message).
  const bool led_out = plant == Plant::LinkOutside && ProgramRunsConfined();
  if (op == Op::Install) {
    if (led_out && (name == "3RDPARTY.DAT" || name == "LOGNOW.TXT")) return 5;
    return in_the_way && (name == "KELMOOR.CFG" || name == "3RDPARTY.DAT" || name == "LOGNOW.TXT") ? 5 : 0;
  }
  if (led_out && name == "3RDPARTY.DAT") return 0;
  if (in_the_way && name == "TEMP.FIL") return 5;
  // A FIFO is no file to erase; a directory is passed over.
  if (plant == Plant::Fifo && InModuleFolder(name) && name != "KELMOOR.CFG") return 5;
  // The list leads out to a folder the user may not write in.
  if (name == "3RDPARTY.DAT" && plant == Plant::LinkOutside && unprivileged) return 5;
  return 0;
}

struct Judge {
  const HostileHost& h;
  Op op;
  std::vector<std::string> problems;

  void Problem(const std::string& p) { problems.push_back(p); }

  // Each entry before and after: only what the run owns may differ.
  void Compare(const Tree& before, const Tree& after, const std::vector<std::string>& list_files,
               const std::vector<std::string>& news_files) {
    const std::string module = fs::relative(h.host.module, h.root).generic_string();
    const bool unprivileged = h.runner_uid >= 0 && h.runner_uid != 0;
    std::map<std::string, bool> seen;
    for (const auto& [path, entry] : before) seen[path] = true;
    for (const auto& [path, entry] : after) seen[path] = true;
    for (const auto& [path, in_tree] : seen) {
      auto b = before.find(path);
      auto a = after.find(path);
      const std::string name = fs::path(path).filename().string();
      const bool in_module = path.starts_with(module + "/") && path.find('/', module.size() + 1) == std::string::npos;
      const bool listed = std::find(list_files.begin(), list_files.end(), path) != list_files.end();
      const bool news = std::find(news_files.begin(), news_files.end(), path) != news_files.end();
      if (b != before.end() && a != after.end() && b->second == a->second) continue;
      const std::string was = b == before.end() ? "(absent)" : Show(b->second);
      const std::string now = a == after.end() ? "(absent)" : Show(a->second);
      const std::string change = path + ": " + was + " -> " + now;
      if (listed || news) {
        // The host's list and news: the whole old or the whole new text,
        // the old mode and group (and owner, where the run may set it).
        if (a == after.end() || a->second.kind != 'f') {
          Problem("the host's file went: " + change);
          continue;
        }
        const std::string& old = b->second.bytes;
        std::string fresh = old;
        if (op == Op::Install) fresh += listed ? kEntry : std::string(kAnnouncementText);
        if (op == Op::Uninstall && listed) fresh = Without(old, kEntry);
        if (a->second.bytes != old && a->second.bytes != fresh) Problem("neither the old nor the new text: " + change);
        // A rewritten list (by the install as by the uninstall) is the
        // run's own file: it keeps the old owner and group only where the
        // run may hand them out.
        const bool rewritten = unprivileged && listed;
        const bool group_may_change = rewritten && b->second.gid != static_cast<gid_t>(h.runner_gid) &&
                                      a->second.gid == static_cast<gid_t>(h.runner_gid);
        const bool owner_may_change = rewritten && a->second.uid == static_cast<uid_t>(h.runner_uid);
        if (a->second.mode != b->second.mode) Problem("mode changed: " + change);
        if (a->second.gid != b->second.gid && !group_may_change) Problem("group changed: " + change);
        if (a->second.uid != b->second.uid && !owner_may_change) Problem("owner changed: " + change);
        continue;
      }
      if (op == Op::Uninstall && path == module && a == after.end()) continue;  // the folder's clean-up
      if (in_module && InModuleFolder(name)) {
        if (op == Op::Uninstall && a == after.end()) continue;  // erased: only the name goes
        // The run's own file, or one it made that took its folder's owner.
        const bool own_file = a != after.end() && a->second.kind == 'f' &&
                              (a->second.uid == static_cast<uid_t>(h.runner_uid < 0 ? 0 : h.runner_uid) ||
                               a->second.uid == before.at(module).uid);
        if (op == Op::Install && name == "KELMOOR.CFG" && own_file && a->second.bytes == kConfig) continue;
        if (op == Op::Uninstall && name == "TEMP.FIL" && own_file) continue;  // a new list left by a refusal
      }
      Problem("changed: " + change);
    }
  }
};

class HostileFolder : public ::testing::TestWithParam<std::tuple<bool, std::string>> {};

TEST_P(HostileFolder, PlantedNameCostsTheHostNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the host's files to other users";
  const auto [unprivileged, name] = GetParam();
  const int uid = unprivileged ? kNobody : -1, gid = unprivileged ? kNobody : -1;
  for (Op op : {Op::Install, Op::Uninstall}) {
    for (Plant plant : kPlants) {
      SCOPED_TRACE(std::string(op == Op::Install ? "install" : "uninstall") + " with " + name + " as " +
                   NameOf(plant));
      HostileHost h(op, uid, gid);
      ASSERT_NO_FATAL_FAILURE(h.PlantAt(name, plant));
      const std::vector<std::string> list_files = SameFileAs(h.root, h.host.lord / "3RDPARTY.DAT");
      const std::vector<std::string> news_files = SameFileAs(h.root, h.host.lord / "LOGNOW.TXT");
      const Tree before = h.Now();
      Outcome o;
      {
        Session s(h.Options());
        o = RunDialogue(s, op);
      }
      ASSERT_TRUE(o.exit_code.has_value()) << "the run hung\n" << o.screen;
      EXPECT_TRUE(o.restored);
      EXPECT_EQ(*o.exit_code, ExpectedExit(op, name, plant, unprivileged)) << o.out << o.screen;
      if (*o.exit_code != 0) {
        EXPECT_TRUE(std::regex_match(o.out, std::regex("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << o.out;
      }
      Judge j{h, op, {}};
      j.Compare(before, h.Now(), list_files, news_files);
      for (const std::string& p : j.problems) ADD_FAILURE() << p;
      // Refused before anything is written: nothing at all changed.
      if (*o.exit_code == 5 && op == Op::Install && name == "KELMOOR.CFG") {
        EXPECT_EQ(h.Now(), before);
      }
      if (*o.exit_code == 5 && name == "TEMP.FIL") {
        EXPECT_EQ(ReadBytes(h.host.lord / "3RDPARTY.DAT"), std::string(kSampleList) + kEntry);
      }
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<HostileFolder::ParamType>& info) {
  std::string name = std::get<1>(info.param);
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '3', 'T');
  return (std::get<0>(info.param) ? "Unprivileged_" : "Root_") + name;
}

INSTANTIATE_TEST_SUITE_P(EveryName, HostileFolder,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kPlantedNames)), CaseName);


// ---- One run at a time ----------------------------------------------------------

// A host folder for the plain runs below, owned by whoever runs the test.
struct PlainHost {
  TempDir dir;
  HostFolder host = MakeHostFolder(dir.path() / "C");
  RunOptions Options() const {
    RunOptions o;
    o.program = host.installer;
    o.cwd = host.module;
    o.drives = {{'C', host.drive_root}};
    return o;
  }
};

// Types the install's answers up to, not including, the last one.
void AnswerAllButTheLast(Session& s) {
  const std::vector<Step> steps = Dialogue(Op::Install);
  for (std::size_t i = 0; i + 2 < steps.size(); ++i) {
    ASSERT_TRUE(s.WaitForText(steps[i].prompt)) << s.Screen();
    s.Type(steps[i].keys);
  }
  ASSERT_TRUE(s.WaitForText(steps[steps.size() - 2].prompt)) << s.Screen();
}

TEST(OneRunAtATime, AnInstallWaitsWhileAnotherRunHoldsTheListsFolder) {
  for (bool break_while_waiting : {false, true}) {
    SCOPED_TRACE(break_while_waiting ? "Ctrl-Break while it waits" : "the other run ends");
    PlainHost f;
    const Tree before = Snapshot(f.dir.path());
    // The other run: the lock a second installer would hold on C:\LORD.
    const int other = open(f.host.lord.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    Session s(f.Options());
    ASSERT_NO_FATAL_FAILURE(AnswerAllButTheLast(s));
    s.Type("DOORSYS\r");
    ASSERT_TRUE(s.WaitForText(kWaitMessage)) << s.Screen();
    s.WaitQuiet(300);
    EXPECT_TRUE(s.Running());
    EXPECT_EQ(Snapshot(f.dir.path()), before) << "nothing is written while the other run works";
    if (break_while_waiting) {
      s.Type("\x1c");
      EXPECT_EQ(s.WaitExit(2000), 255);
      EXPECT_TRUE(s.TerminalSettingsRestored());
      EXPECT_EQ(Snapshot(f.dir.path()), before);
      close(other);
      continue;
    }
    close(other);
    ASSERT_TRUE(s.WaitForText(kMore)) << s.Screen();
    s.Type(" ");
    EXPECT_EQ(s.WaitExit(), 0);
    EXPECT_EQ(ReadBytes(f.host.lord / "3RDPARTY.DAT"), std::string(kSampleList) + kEntry);
    EXPECT_EQ(ReadBytes(f.host.lord / "LOGNOW.TXT"), std::string(kSampleNews) + kAnnouncementText);
    EXPECT_EQ(ReadBytes(f.host.module / "KELMOOR.CFG"), ConfigText("C:\\LORD"));
  }
}

TEST(OneRunAtATime, TwoInstallersOnOneFolderNeverInterleave) {
  // Both answer the last question at the same moment, round after round.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    PlainHost f;
    Session a(f.Options()), b(f.Options());
    ASSERT_NO_FATAL_FAILURE(AnswerAllButTheLast(a));
    ASSERT_NO_FATAL_FAILURE(AnswerAllButTheLast(b));
    a.Type("DOORSYS\r");
    b.Type("DOORSYS\r");
    for (Session* s : {&a, &b}) {
      ASSERT_TRUE(s->WaitForText(kMore)) << s->Screen();
      s->Type(" ");
      EXPECT_EQ(s->WaitExit(), 0);
    }
    EXPECT_EQ(ReadBytes(f.host.lord / "3RDPARTY.DAT"), std::string(kSampleList) + kEntry + kEntry);
    EXPECT_EQ(ReadBytes(f.host.lord / "LOGNOW.TXT"),
              std::string(kSampleNews) + kAnnouncementText + kAnnouncementText);
    EXPECT_EQ(ReadBytes(f.host.module / "KELMOOR.CFG"), ConfigText("C:\\LORD"));
    for (const auto& item : fs::recursive_directory_iterator(f.dir.path()))
      EXPECT_EQ(item.path().filename().string().find(".kmsetup-"), std::string::npos) << item.path();
  }
}

// ---- A start on no drive ----------------------------------------------------------

// A copy of the installer in a folder of its own beside the drives.
fs::path InstallerElsewhere(const PlainHost& f) {
  const fs::path elsewhere = f.dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::copy_file(f.host.installer, elsewhere / "KMSETUP.EXE");
  fs::permissions(elsewhere / "KMSETUP.EXE", fs::perms(0755));
  return elsewhere;
}

TEST(StartOutsideTheDrives, IsRefusedBeforeTheMenuWithTheSettingThatWouldMapIt) {
  PlainHost f;
  const fs::path elsewhere = InstallerElsewhere(f);
  // The files an uninstall in the wrong place would take.
  for (const char* name : {"KELMOOR.CFG", "BARPLYR.DAT", "KELMOOR.EXE"})
    WriteBytes(f.host.drive_root / name, "the root's own file\r\n");
  const Tree before = Snapshot(f.dir.path());
  RunOptions o = f.Options();
  o.program = elsewhere / "KMSETUP.EXE";
  o.cwd = elsewhere;
  Session s(o);
  EXPECT_EQ(s.WaitExit(), 1);
  const std::string folder = fs::canonical(elsewhere).string();
  EXPECT_EQ(s.Stderr(), "kmsetup: the start folder " + folder + " lies on no drive (KMSETUP_DRIVE_D=" + folder +
                            " would map it)\n");
  EXPECT_EQ(s.Stdout(), "");
  EXPECT_EQ(s.RawOutput(), "") << "nothing is drawn";
  EXPECT_TRUE(s.TerminalSettingsRestored());
  EXPECT_EQ(Snapshot(f.dir.path()), before);
}

// The setting offered is the first letter from C: that names no drive, and
// A: or B: once C: to Z: are all taken.
TEST(StartOutsideTheDrives, OffersAFreeLetterAndSaysWhenNoDriveIsThere) {
  PlainHost f;
  const fs::path elsewhere = InstallerElsewhere(f);
  const std::string folder = fs::canonical(elsewhere).string();

  RunOptions all = f.Options();
  all.program = elsewhere / "KMSETUP.EXE";
  all.cwd = elsewhere;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const fs::path root = f.dir.path() / "drives" / std::string(1, letter);
    fs::create_directories(root);
    all.drives.push_back({letter, root});
  }
  RunOptions none = all;
  none.drives = {{'C', f.dir.path() / "no such folder"}};

  const struct {
    const char* what;
    RunOptions options;
    std::string stderr_text;
  } cases[] = {
      {"C: to Z: set", all,
       "kmsetup: the start folder " + folder + " lies on no drive (KMSETUP_DRIVE_A=" + folder + " would map it)\n"},
      {"the one drive's root missing", none,
       "kmsetup: no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s(c.options);
    EXPECT_EQ(s.WaitExit(), 1);
    EXPECT_EQ(s.Stderr(), c.stderr_text);
    EXPECT_EQ(s.RawOutput(), "") << "nothing is drawn";
  }
}

// ---- Killed during the move of the list to another drive ---------------------------

// Drive D: holds the host game, C: the module folder: the list is copied
// over, not renamed. (D: lies beside C:, where the fault library sees every
// call; /dev/shm it leaves alone.)
// Drive D: on another host file system than C: (shared memory), so that the
// list really moves by a copy and not by a rename.
struct MoveHost {
  TempDir dir;
  TempDir other{"/dev/shm"};
  HostFolder host = MakeHostFolder(dir.path() / "C");
  fs::path d = other.path() / "D";
  fs::path list = d / "LORD" / "3RDPARTY.DAT";
  const std::string old_list = std::string(kSampleList) + IgmEntryText("D:\\LORD");
  MoveHost() {
    fs::create_directories(list.parent_path());
    WriteBytes(list, old_list);
    WriteBytes(host.module / "KELMOOR.CFG", ConfigText("D:\\LORD"));
  }
  RunOptions Options(const std::vector<std::string>& env) const {
    RunOptions o;
    o.program = host.installer;
    o.cwd = host.module;
    o.drives = {{'C', host.drive_root}, {'D', d}};
    o.env = env;
    o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return o;
  }
  std::vector<std::string> Strays() const {
    std::vector<std::string> found;
    for (const fs::path& top : {dir.path(), other.path()})
      for (const auto& item : fs::recursive_directory_iterator(top))
        if (item.path().filename().string().find(".kmsetup-") != std::string::npos) found.push_back(item.path());
    return found;
  }
};

std::vector<std::string> LogLines(const fs::path& log) {
  std::vector<std::string> lines;
  std::istringstream in(ReadBytes(log).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(KilledDuringTheMove, ASecondUninstallCompletesAndLeavesNothingStray) {
  {
    MoveHost probe;
    struct stat c {}, d {};
    ASSERT_EQ(stat(probe.host.module.c_str(), &c), 0);
    ASSERT_EQ(stat(probe.d.c_str(), &d), 0);
    if (c.st_dev == d.st_dev) GTEST_SKIP() << "skipped: /dev/shm is no file system of its own here";
  }
  // The counting run: the move runs from the rename of TEMP.FIL that finds
  // another file system (its bytes are then copied from its own handle) to
  // the erase of its name.
  std::size_t first = 0, last = 0;
  {
    MoveHost f;
    TempDir logs;
    const fs::path log = logs.path() / "calls.log";
    Session s(f.Options({std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY, "KM_FAULT_LOG=" + log.string()}));
    ASSERT_EQ(RunDialogue(s, Op::Uninstall).exit_code, 0);
    ASSERT_EQ(ReadBytes(f.list), std::string(kSampleList));
    // The log holds the terminal's and the process's calls too; the kill
    // counts the calls on files and directories alone.
    std::vector<std::string> lines;
    for (const std::string& line : LogLines(log)) {
      const std::string entry = line.substr(0, line.find(' '));
      if (!entry.starts_with("tty_") && ProcessEntries().count(entry) == 0) lines.push_back(line);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const bool temp = lines[i].find("/TEMP.FIL") != std::string::npos;
      if (temp && lines[i].starts_with("renameat2 ") && first == 0) first = i + 1;
      if (temp && lines[i].starts_with("unlinkat ") && first != 0 && last == 0) last = i + 1;
    }
    ASSERT_NE(first, 0u) << "TEMP.FIL is never moved";
    ASSERT_NE(last, 0u) << "TEMP.FIL is never erased";
  }
  int old_lists = 0, new_lists = 0, strays_left = 0;
  for (std::size_t n = first; n <= last; ++n) {
    SCOPED_TRACE("killed at call " + std::to_string(n));
    MoveHost f;
    {
      Session s(f.Options({std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY, "KM_FAULT_CALL=any",
                           "KM_FAULT_N=" + std::to_string(n), "KM_FAULT_ACTION=kill"}));
      ASSERT_EQ(RunDialogue(s, Op::Uninstall).exit_code, 128 + SIGKILL);
    }
    const std::optional<std::string> list = ReadBytes(f.list);
    ASSERT_TRUE(list == f.old_list || list == std::string(kSampleList)) << ::testing::PrintToString(list);
    (list == f.old_list ? old_lists : new_lists) += 1;
    strays_left += static_cast<int>(f.Strays().size());
    {
      Session s(f.Options({}));
      const Outcome o = RunDialogue(s, Op::Uninstall);
      ASSERT_EQ(o.exit_code, 0) << o.out << o.screen;
      EXPECT_NE(o.screen.find("Done, although, I can't imagine why you would want it so..."), std::string::npos);
    }
    EXPECT_EQ(ReadBytes(f.list), std::string(kSampleList));
    EXPECT_EQ(f.Strays(), std::vector<std::string>{});
    // D: holds the list alone; C:'s module folder is empty (its clean-up
    // looks for D:\LORD\KELMOOR).
    std::vector<std::string> on_d;
    for (const auto& item : fs::recursive_directory_iterator(f.d)) on_d.push_back(fs::relative(item.path(), f.d));
    std::sort(on_d.begin(), on_d.end());
    EXPECT_EQ(on_d, (std::vector<std::string>{"LORD", "LORD/3RDPARTY.DAT"}));
    EXPECT_TRUE(fs::is_empty(f.host.module));
  }
  std::cout << "killed at " << last - first + 1 << " calls of the move: " << old_lists << " old lists, " << new_lists
            << " new lists, " << strays_left << " stray copies left by a kill and removed by the next run\n";
  EXPECT_GT(old_lists, 0);
  EXPECT_GT(new_lists, 0);
  EXPECT_GT(strays_left, 0) << "no kill came between the copy's naming and its rename";
}

}  // namespace
