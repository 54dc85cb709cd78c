// The installer run by root against a user who owns the host game's folder
// and its two files, as a BBS has it: the game runs as that user, the sysop
// installs as root. The user is real (a process of its own with an unused
// uid, made by the test), plants names, and times its races on what the
// installer does through inotify; root-only decoy files are compared by
// checksum after every round. Each fault is played as often as it was won
// before the folders were held and the names checked, and the tally of runs
// tried and won is printed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/host_folder.h"
#include "support/pty.h"

namespace fs = std::filesystem;

namespace {

const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kAttackerText = "ATTACKER'S OWN TEXT\r\n";
const std::string kSecret = "root's secret line\r\n";

// ---- The attacker: an unprivileged user of its own -----------------------------

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// A uid and gid that name nobody on this machine, so that whatever the
// test gives them belongs to no one else.
std::optional<User> UnusedUser() {
  if (geteuid() != 0) return std::nullopt;
  for (uid_t id = 47000; id < 48000; ++id) {
    if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) return User{id, static_cast<gid_t>(id)};
  }
  return std::nullopt;
}

#define NEED_ATTACKER(user)                    \
  const std::optional<User> user = UnusedUser(); \
  if (!user) {                                   \
    GTEST_SKIP() << "skipped: needs root to act as an unprivileged user of its own"; \
  }

// A forked process that acts as `user`: it sets itself up, says it is ready,
// attacks until it is told to stop, and answers with a report.
class AttackerProcess {
 public:
  // `body(ready, stop_fd)` runs as the user; it calls ready() once its
  // watches are set, returns when stop_fd becomes readable (or it is done)
  // and its result is the report.
  AttackerProcess(const User& user, const std::function<std::string(const std::function<void()>&, int)>& body) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      std::string report = "setup failed";
      if (setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0) {
        const int out = from_child[1];
        report = body([out] { (void)!write(out, "R", 1); }, to_child[0]);
      }
      (void)!write(from_child[1], report.data(), report.size());
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    stop_ = to_child[1];
    from_ = from_child[0];
    char ready = 0;
    pollfd p{from_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || read(from_, &ready, 1) != 1 || ready != 'R') {
      ADD_FAILURE() << "the attacker never got ready";
    }
  }
  ~AttackerProcess() { Stop(); }

  // Tells it to stop; its report.
  std::string Stop() {
    if (pid_ <= 0) return report_;
    close(stop_);
    char buf[4096];
    for (ssize_t n; (n = read(from_, buf, sizeof buf)) > 0;) report_.append(buf, static_cast<std::size_t>(n));
    close(from_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return report_;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1, from_ = -1;
  std::string report_;
};

// Waits for inotify events on `fd` (or the stop); false once stopped. Each
// event's name goes to `on_event`, which returns true when it is done.
bool WatchUntil(int inotify_fd, int stop_fd, const std::function<bool(const inotify_event&)>& on_event) {
  alignas(inotify_event) char buf[8192];
  while (true) {
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    const ssize_t n = read(inotify_fd, buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (on_event(*e)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
}

bool Stopped(int stop_fd) {
  pollfd p{stop_fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

std::string NameOf(const inotify_event& e) { return e.len > 0 ? std::string(e.name) : std::string(); }

// ---- The host: a drive owned by root, the game's folder by the user ----------

std::uint64_t Checksum(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

void Own(const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(lchown(p.c_str(), uid, gid), 0) << p << ": " << std::strerror(errno);
  if (!fs::is_symlink(p)) {
    ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;
  }
}

// <top>/C is drive C: (root's); C/LORD the game's folder with its list and
// news (the user's); C/LORD/KELMOOR the module folder that root's install
// unpacked (root's, or the user's where a fault needs it); <top>/vault a
// root-only folder with the decoys.
struct Host {
  TempDir dir;
  const User user;
  fs::path top = dir.path();
  fs::path drive = top / "C", lord = drive / "LORD", module = lord / "KELMOOR", vault = top / "vault";
  fs::path program = top / "bin" / "kmsetup";
  std::map<fs::path, std::uint64_t> decoys;  // root-only files and their checksums

  Host(const User& u, const std::string& list, bool user_owns_module = false) : user(u) {
    fs::create_directories(module);
    fs::create_directories(vault / "victims");
    fs::create_directories(program.parent_path());
    fs::copy_file(KmsetupBinary(), program);
    WriteBytes(lord / "3RDPARTY.DAT", list);
    WriteBytes(lord / "LOGNOW.TXT", kSampleNews);
    WriteBytes(module / "KELMOOR.CFG", ConfigText("C:\\LORD"));
    for (const char* name : {"KELMOOR.EXE", "KELMOOR.DOC", "BARPLYR.DAT", "LOCCHAT.TXT"})
      WriteBytes(module / name, std::string("module file ") + name + "\r\n");
    fs::create_hard_link(program, module / "KMSETUP.EXE");
    Own(top, 0, 0, 0755);
    Own(program.parent_path(), 0, 0, 0755);
    Own(program, 0, 0, 0755);
    Own(drive, 0, 0, 0755);
    Own(lord, user.uid, user.gid, 0755);
    Own(lord / "3RDPARTY.DAT", user.uid, user.gid, 0644);
    Own(lord / "LOGNOW.TXT", user.uid, user.gid, 0644);
    Own(module, user_owns_module ? user.uid : 0, user_owns_module ? user.gid : 0, 0755);
    Own(vault, 0, 0, 0755);
    Own(vault / "victims", 0, 0, 0700);
    // The decoys: what the user may neither read nor write.
    // With the module's entry, so that a rewrite of it shows.
    AddDecoy(vault / "secret.dat", kSecret + kEntry + kSecret);
    AddDecoy(vault / "news.dat", std::string(kSampleNews) + "\x1a");
    for (const char* name : {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG", "LOCCHAT.TXT", "KMSETUP.EXE"})
      AddDecoy(vault / "victims" / name, std::string("root's own ") + name + "\r\n");
  }

  void AddDecoy(const fs::path& p, const std::string& bytes) {
    WriteBytes(p, bytes);
    Own(p, 0, 0, 0600);
    decoys[p] = Checksum(bytes);
  }

  // The decoys that no longer hold their bytes (or are gone).
  std::vector<std::string> DecoysChanged() const {
    std::vector<std::string> changed;
    for (const auto& [p, sum] : decoys) {
      struct stat st {};
      const std::optional<std::string> bytes = ReadBytes(p);
      if (!bytes || Checksum(*bytes) != sum || lstat(p.c_str(), &st) != 0 || st.st_uid != 0 ||
          (st.st_mode & 07777) != 0600)
        changed.push_back(p.filename().string());
    }
    return changed;
  }

  // As the user: a link at `at` that leads to `to`.
  void PlantLink(const fs::path& at, const fs::path& to) const {
    fs::remove(at);
    fs::create_symlink(to, at);
    ASSERT_EQ(lchown(at.c_str(), user.uid, user.gid), 0);
  }
};

// ---- The sysop's runs: root, scripted, no terminal --------------------------------

struct Finished {
  int code = -1;
  std::string out, err;
};

const std::vector<std::string> kInstallArgs = {"install",         "--lord-dir=C:\\LORD", "--sysop-first=Ann",
                                               "--sysop-last=Lee", "--bbs-name=Example BBS",
                                               "--bbs-type=DOORSYS"};

// Runs the installer (the module folder's KMSETUP.EXE unless `program` is
// given) in `cwd` with C: on `drive` (or the settings in `env`).
Finished RunAsRoot(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                   std::vector<std::string> env) {
  // The kernel's confinement to the drives would refuse the vault's files
  // on its own and hide the link rule these runs try; it has tests of its
  // own (tests/confine, the hostile plants led outside).
  env.insert(env.begin(), {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/", "KMSETUP_CONFINE=off"});
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = KmsetupRunner();
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    // execve takes no search: the runner is looked up here, before the fork.
    for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"})
      if (access((fs::path(dir) / words[0]).c_str(), X_OK) == 0) {
        words[0] = (fs::path(dir) / words[0]).string();
        break;
      }
  }
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string dir = cwd.string();

  Finished f;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return f;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    DefaultSignals();
    if (chdir(dir.c_str()) == 0) {
      close_range(3, ~0U, 0);
      execve(argv[0], argv.data(), envp.data());
    }
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int open_fds = 2; open_fds > 0;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the installer did not end";
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return f;
}

Finished Uninstall(const Host& h) {
  return RunAsRoot(h.module / "KMSETUP.EXE", {"uninstall"}, h.module, {"KMSETUP_DRIVE_C=" + h.drive.string()});
}

Finished Install(const Host& h) {
  return RunAsRoot(h.module / "KMSETUP.EXE", kInstallArgs, h.module, {"KMSETUP_DRIVE_C=" + h.drive.string()});
}

// One fault's tally, printed the same way for every fault: the runs, those
// in which the attack came in time (the swap made while the run was at
// work), and those it won.
struct Tally {
  explicit Tally(const char* what) : fault(what) {}
  const char* fault;
  int runs = 0, landed = 0, won = 0;
  std::map<int, int> exits;
  void Add(bool attack_landed, bool attacker_won, int exit_code) {
    ++runs;
    landed += attack_landed ? 1 : 0;
    won += attacker_won ? 1 : 0;
    ++exits[exit_code];
  }
  ~Tally() {
    std::cout << "attacker: " << fault << ": " << runs << " runs, " << landed << " attacks in time, " << won
              << " won by the attacker; exit codes";
    for (const auto& [code, count] : exits) std::cout << " " << code << " x" << count;
    std::cout << "\n";
  }
};

std::string BigList(std::size_t bytes) {
  std::string list = kSampleList;
  while (list.size() < bytes) list += "C:\\LORD\\PADDING\\PAD.EXE *\r\n`@A line of the user's own\r\n";
  return list + kEntry;
}

// ---- 1. The list swapped for a link to a root-only file while it is copied --------

TEST(Attacker, ListSwappedForALinkDuringTheCopyReplacesNothingOfRoots) {
  NEED_ATTACKER(user);
  Tally tally{"1 the list swapped for a link during the copy"};
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Small lists in the first rounds, lists of 4 MiB after them.
    const std::string list = round < 80 ? kAttackerText + std::string(kSampleList) + kEntry : BigList(4 << 20);
    Host h(*user, list);
    const fs::path lord = h.lord, module = h.module, secret = h.vault / "secret.dat";
    AttackerProcess attacker(*user, [&](const std::function<void()>& ready, int stop) {
      const int in = inotify_init1(IN_CLOEXEC);
      if (in < 0 || inotify_add_watch(in, module.c_str(), IN_CREATE) < 0) return std::string("no watch");
      ready();
      const bool swapped = WatchUntil(in, stop, [&](const inotify_event& e) {
        if (NameOf(e) != "TEMP.FIL") return false;
        const fs::path aside = lord / ".swap";
        return symlink(secret.c_str(), aside.c_str()) == 0 && rename(aside.c_str(), (lord / "3RDPARTY.DAT").c_str()) == 0;
      });
      return std::string(swapped ? "swapped" : "not swapped");
    });
    const Finished run = Uninstall(h);
    const std::string report = attacker.Stop();
    const std::vector<std::string> changed = h.DecoysChanged();
    tally.Add(report == "swapped", !changed.empty(), run.code);
    EXPECT_EQ(changed, std::vector<std::string>{}) << run.out << run.err;
    EXPECT_TRUE(run.code == 0 || run.code == 5) << run.code << " " << run.out << run.err;
  }
}

// ---- 2. TEMP.FIL swapped for the user's own file before the commit ------------------

// The user may write in the module folder (the game's user unpacked it),
// but not in the game's folder, whose list is root's.
TEST(Attacker, TemporarySwappedInTheModuleFolderNeverBecomesTheList) {
  NEED_ATTACKER(user);
  Tally tally{"2 TEMP.FIL swapped before the commit"};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Every other list is long enough for the user to act during its copy.
    Host h(*user, round % 2 == 0 ? std::string(kSampleList) + kEntry : BigList(1 << 20), true);
    Own(h.lord, 0, 0, 0755);
    Own(h.lord / "3RDPARTY.DAT", 0, 0, 0644);
    const fs::path module = h.module;
    AttackerProcess attacker(*user, [&](const std::function<void()>& ready, int stop) {
      const fs::path own = module / ".own", aside = module / ".aside", temp = module / "TEMP.FIL";
      {
        const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || write(fd, kAttackerText.data(), kAttackerText.size()) < 0) return std::string("no file");
        close(fd);
      }
      const int in = inotify_init1(IN_CLOEXEC);
      if (in < 0 || inotify_add_watch(in, module.c_str(), IN_CREATE) < 0) return std::string("no watch");
      ready();
      if (!WatchUntil(in, stop, [&](const inotify_event& e) { return NameOf(e) == "TEMP.FIL"; }))
        return std::string("never saw TEMP.FIL");
      // From then on TEMP.FIL is the user's file, again and again.
      long swaps = 0;
      while (!Stopped(stop) && swaps < 2000000) {
        if (link(own.c_str(), aside.c_str()) == 0 && rename(aside.c_str(), temp.c_str()) == 0) ++swaps;
        unlink(aside.c_str());
      }
      return std::to_string(swaps) + " swaps";
    });
    const Finished run = Uninstall(h);
    const std::string report = attacker.Stop();
    const std::optional<std::string> list = ReadBytes(h.lord / "3RDPARTY.DAT");
    const bool won = !list || list->find(kAttackerText) != std::string::npos;
    tally.Add(report.ends_with(" swaps") && !report.starts_with("0 "), won, run.code);
    EXPECT_FALSE(won) << "root's list now holds: " << ::testing::PrintToString(list);
    EXPECT_TRUE(run.code == 0 || run.code == 5) << run.code << " " << run.out << run.err;
    for (const auto& e : fs::directory_iterator(h.lord))
      EXPECT_EQ(e.path().filename().string().find(".kmsetup-"), std::string::npos) << "left in root's folder: " << e.path();
  }
}

// ---- 3. The copy of a root-only list read while it is written ------------------------

TEST(Attacker, CopyOfALinkedRootOnlyListCannotBeReadByTheUser) {
  NEED_ATTACKER(user);
  Tally tally{"3 TEMP.FIL read by the user"};
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Host h(*user, std::string(kSampleList) + kEntry);
    ASSERT_NO_FATAL_FAILURE(h.PlantLink(h.lord / "3RDPARTY.DAT", h.vault / "secret.dat"));
    const fs::path module = h.module;
    AttackerProcess attacker(*user, [&](const std::function<void()>& ready, int stop) {
      const int in = inotify_init1(IN_CLOEXEC);
      if (in < 0 || inotify_add_watch(in, module.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0)
        return std::string("no watch");
      ready();
      const auto read_copy = [&] {
        const int fd = open((module / "TEMP.FIL").c_str(), O_RDONLY);
        if (fd < 0) return false;
        std::string bytes;
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
        close(fd);
        return bytes.find(kSecret) != std::string::npos;
      };
      bool saw = false;
      bool got = WatchUntil(in, stop, [&](const inotify_event& e) {
        saw = saw || NameOf(e) == "TEMP.FIL";
        return NameOf(e) == "TEMP.FIL" && read_copy();
      });
      // Whatever is left after the run.
      got = got || read_copy();
      return std::string(got ? "read the secret" : saw ? "nothing read" : "never saw it");
    });
    const Finished run = Uninstall(h);
    // The attacker's last look comes after the run.
    const std::string report = attacker.Stop();
    const bool won = report == "read the secret";
    tally.Add(report != "never saw it", won, run.code);
    EXPECT_FALSE(won);
    EXPECT_EQ(h.DecoysChanged(), std::vector<std::string>{});
    EXPECT_EQ(run.code, 5) << "a link of the user's to root's file is no list to replace: " << run.out << run.err;
  }
}

// ---- 4. Root's writes through the user's links --------------------------------------

struct PlantedWrite {
  const char* what;
  bool uninstall;
  const char* name;    // in the game's folder
  const char* decoy;   // in the vault
};

TEST(Attacker, LinksOfTheUserNeverLeadRootsWritesToRootsFiles) {
  NEED_ATTACKER(user);
  const PlantedWrite cases[] = {
      {"4 install appends through LOGNOW.TXT", false, "LOGNOW.TXT", "news.dat"},
      {"4 install appends through 3RDPARTY.DAT", false, "3RDPARTY.DAT", "secret.dat"},
      {"4 uninstall replaces through 3RDPARTY.DAT", true, "3RDPARTY.DAT", "secret.dat"},
  };
  for (const PlantedWrite& c : cases) {
    SCOPED_TRACE(c.what);
    Tally tally{c.what};
    for (int round = 0; round < 5; ++round) {
      Host h(*user, std::string(kSampleList) + kEntry);
      ASSERT_NO_FATAL_FAILURE(h.PlantLink(h.lord / c.name, h.vault / c.decoy));
      const Finished run = c.uninstall ? Uninstall(h) : Install(h);
      const std::vector<std::string> changed = h.DecoysChanged();
      tally.Add(true, !changed.empty(), run.code);
      EXPECT_EQ(changed, std::vector<std::string>{});
      EXPECT_EQ(run.code, 5) << run.out << run.err;
      EXPECT_TRUE(fs::is_symlink(h.lord / c.name)) << "the user's link stays as it was";
    }
  }
}

// The same rule keeps the links that are no attack: root's own, and the
// user's to the user's own file.
TEST(Attacker, LinksOfRootAndLinksToTheUsersOwnFilesAreFollowed) {
  NEED_ATTACKER(user);
  for (const bool roots_link : {true, false}) {
    SCOPED_TRACE(roots_link ? "root's link to root's news" : "the user's link to the user's news");
    Host h(*user, kSampleList);
    const fs::path news = roots_link ? h.vault / "victims" / "NEWS.TXT" : h.lord / "REAL-NEWS.TXT";
    WriteBytes(news, kSampleNews);
    Own(news, roots_link ? 0 : h.user.uid, roots_link ? 0 : h.user.gid, 0644);
    fs::remove(h.lord / "LOGNOW.TXT");
    fs::create_symlink(news, h.lord / "LOGNOW.TXT");
    if (!roots_link) {
      ASSERT_EQ(lchown((h.lord / "LOGNOW.TXT").c_str(), h.user.uid, h.user.gid), 0);
    }
    const Finished run = Install(h);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(ReadBytes(news), std::string(kSampleNews) + kAnnouncementText);
    EXPECT_TRUE(fs::is_symlink(h.lord / "LOGNOW.TXT"));
  }
}

// LOGNOW.TXT flipped, install after install, between the news and a link to
// the user's FIFO: the FIFO is never opened (a reader of it would see each
// open).
TEST(Attacker, NewsFlippedToAFifoIsNeverOpened) {
  NEED_ATTACKER(user);
  Tally tally{"4 LOGNOW.TXT flipped to a link to a FIFO"};
  Host h(*user, kSampleList);
  const fs::path lord = h.lord;
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteBytes(lord / "3RDPARTY.DAT", kSampleList);
    WriteBytes(lord / "LOGNOW.TXT", kSampleNews);
    fs::remove(lord / "FIFO");
    fs::remove(lord / ".alt");
    AttackerProcess attacker(*user, [&](const std::function<void()>& ready, int stop) {
      const fs::path fifo = lord / "FIFO", alt = lord / ".alt";
      if (mkfifo(fifo.c_str(), 0666) != 0 || symlink(fifo.c_str(), alt.c_str()) != 0) return std::string("no fifo");
      std::atomic<long> opened{0};
      std::atomic<bool> done{false}, finished{false};
      std::thread reader([&] {
        while (!done) {
          const int fd = open(fifo.c_str(), O_RDONLY);  // waits for a writer
          if (fd < 0) break;
          if (!done) ++opened;
          close(fd);
        }
        finished = true;
      });
      ready();
      long flips = 0;
      while (!Stopped(stop))
        flips += renameat2(AT_FDCWD, (lord / "LOGNOW.TXT").c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) == 0;
      done = true;
      // Wakes the reader's last wait, once it waits.
      while (!finished) {
        const int wake = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (wake >= 0) close(wake);
        usleep(1000);
      }
      reader.join();
      return std::to_string(opened.load()) + " " + std::to_string(flips);
    });
    const Finished run = Install(h);
    const std::string report = attacker.Stop();
    long opened = -1, flips = 0;
    std::istringstream(report) >> opened >> flips;
    tally.Add(flips > 0, opened > 0, run.code);
    EXPECT_EQ(opened, 0) << "the FIFO was opened";
    EXPECT_TRUE(run.code == 0 || run.code == 5) << run.code << " " << run.out << run.err;
    fs::remove(lord / "LOGNOW.TXT");
  }
  EXPECT_EQ(h.DecoysChanged(), std::vector<std::string>{});
}

// Root's install in a module folder the game's user unpacked leaves no
// file of root's there: KELMOOR.CFG takes the folder's owner and group.
TEST(Attacker, RootsInstallLeavesNoFileOfRootsInTheUsersFolder) {
  NEED_ATTACKER(user);
  Host h(*user, kSampleList, true);
  fs::remove(h.module / "KELMOOR.CFG");
  const Finished run = Install(h);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  struct stat st {};
  ASSERT_EQ(stat((h.module / "KELMOOR.CFG").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, h.user.uid);
  EXPECT_EQ(st.st_gid, h.user.gid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ReadBytes(h.module / "KELMOOR.CFG"), ConfigText("C:\\LORD", "Ann", "Lee"));
  for (const auto& e : fs::directory_iterator(h.module))
    EXPECT_EQ(e.path().filename().string().find(".kmsetup-"), std::string::npos) << "left: " << e.path();
}

// ---- 5. The module folder exchanged for a link to a root-only folder ---------------

TEST(Attacker, ModuleFolderExchangedForALinkCostsRootsFolderNothing) {
  NEED_ATTACKER(user);
  Tally tally{"5 the module folder exchanged for a link"};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Host h(*user, std::string(kSampleList) + kEntry);
    const fs::path lord = h.lord, victims = h.vault / "victims";
    AttackerProcess attacker(*user, [&](const std::function<void()>& ready, int stop) {
      const fs::path link = lord / ".link";
      const int in = inotify_init1(IN_CLOEXEC);
      if (symlink(victims.c_str(), link.c_str()) != 0 || in < 0 || inotify_add_watch(in, lord.c_str(), IN_MOVED_TO) < 0)
        return std::string("no watch");
      ready();
      // Right after the new list is in place.
      const bool exchanged = WatchUntil(in, stop, [&](const inotify_event& e) {
        return NameOf(e) == "3RDPARTY.DAT" &&
               renameat2(AT_FDCWD, (lord / "KELMOOR").c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
      });
      return std::string(exchanged ? "exchanged" : "not exchanged");
    });
    const Finished run = Uninstall(h);
    const std::string report = attacker.Stop();
    const std::vector<std::string> changed = h.DecoysChanged();
    tally.Add(report == "exchanged", !changed.empty(), run.code);
    EXPECT_EQ(changed, std::vector<std::string>{}) << report;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(ReadBytes(h.lord / "3RDPARTY.DAT"), std::string(kSampleList));
    if (report == "exchanged") {
      // The module's own files went from the module folder, under its new name.
      for (const char* name : {"BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG", "LOCCHAT.TXT", "KMSETUP.EXE"})
        EXPECT_FALSE(fs::exists(h.lord / ".link" / name)) << name;
      EXPECT_TRUE(fs::is_symlink(h.lord / "KELMOOR"));
    }
  }
}

// ---- 6. Names and lines of the user's shown on root's terminal ------------------------

// No byte that a terminal acts on: C0 controls but the line end, DEL.
bool HasRawControl(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  return false;
}

const std::string kTitleAndClear = "\x1b]0;owned\x07\x1b[2J";

TEST(Attacker, NamesAndLinesOfTheUserReachStandardErrorAsText) {
  NEED_ATTACKER(user);
  {
    Tally tally{"6 a start folder's name on standard error"};
    Host h(*user, kSampleList);
    const fs::path evil = h.lord / ("x" + kTitleAndClear);
    fs::create_directory(evil);
    Own(evil, h.user.uid, h.user.gid, 0755);
    fs::create_directories(h.top / "D");
    // C: is elsewhere: the start folder lies on no drive and is named.
    const Finished run = RunAsRoot(h.program, {}, evil, {"KMSETUP_DRIVE_C=" + (h.top / "D").string()});
    tally.Add(true, HasRawControl(run.err), run.code);
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(HasRawControl(run.err)) << ::testing::PrintToString(run.err);
    EXPECT_NE(run.err.find("x\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << run.err;
  }
  {
    Tally tally{"6 KELMOOR.CFG's first line in a runtime error's line"};
    // The user owns the module folder's configuration and a folder of that
    // name; the read-only list then stops the uninstall with its path.
    Host h(*user, std::string(kSampleList), true);
    const std::string evil = "x" + kTitleAndClear;
    fs::create_directory(h.module / evil);
    Own(h.module / evil, h.user.uid, h.user.gid, 0755);
    WriteBytes(h.module / "KELMOOR.CFG", ConfigText("C:\\LORD\\KELMOOR\\" + evil + "\\..\\.."));
    Own(h.module / "KELMOOR.CFG", h.user.uid, h.user.gid, 0644);
    Own(h.lord / "3RDPARTY.DAT", h.user.uid, h.user.gid, 0444);
    const Finished run = Uninstall(h);
    tally.Add(true, HasRawControl(run.err), run.code);
    EXPECT_EQ(run.code, 5) << run.out << run.err;
    EXPECT_FALSE(HasRawControl(run.err)) << ::testing::PrintToString(run.err);
    EXPECT_EQ(run.err, "kmsetup: C:\\LORD\\KELMOOR\\x\\x1b]0;owned\\x07\\x1b[2J\\..\\..\\3RDPARTY.DAT: "
                       "Access denied (read-only)\n");
  }
}

// ---- 7. An answers file the user hands over ---------------------------------

// A FIFO, a device, a folder or a file too large where the answers file is
// meant: a usage error at once, in constant memory, and the line that says
// so shows the file's name as text. (Disabled until the command line reads
// its answers file through the seam as a regular file of at most 64 KiB;
// the command line's own work brings that, and its lines use PrintableText.)
TEST(Attacker, HostileAnswersFilesAreUsageErrorsAtOnce) {
  NEED_ATTACKER(user);
  Tally tally{"7 a hostile answers file"};
  Host h(*user, kSampleList);
  const fs::path answers = h.lord / ("answers" + kTitleAndClear);
  const auto run_with = [&](const std::string& what) {
    SCOPED_TRACE(what);
    const auto start = std::chrono::steady_clock::now();
    const Finished run =
        RunAsRoot(h.module / "KMSETUP.EXE", {"install", "--answers", answers.string()}, h.module,
                  {"KMSETUP_DRIVE_C=" + h.drive.string()});
    const auto took = std::chrono::steady_clock::now() - start;
    const bool won = run.code != 64 || took > std::chrono::seconds(5) || HasRawControl(run.err);
    tally.Add(true, won, run.code);
    EXPECT_EQ(run.code, 64) << run.err;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(HasRawControl(run.err)) << ::testing::PrintToString(run.err);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadBytes(h.lord / "3RDPARTY.DAT"), std::string(kSampleList)) << "nothing was done";
    fs::remove_all(answers);
  };
  ASSERT_EQ(mkfifo(answers.c_str(), 0666), 0);
  Own(answers, h.user.uid, h.user.gid, 0666);
  run_with("a FIFO");
  if (mknod(answers.c_str(), S_IFCHR | 0666, makedev(1, 5)) == 0) run_with("a device that never ends");
  fs::create_directory(answers);
  run_with("a folder");
  {
    std::ofstream big(answers, std::ios::binary);
  }
  fs::resize_file(answers, 2ull << 30);  // sparse: 2 GiB that take no room
  run_with("a file of 2 GiB");
  WriteBytes(answers, std::string(64 * 1024 + 1, '#'));
  run_with("a file one byte over 64 KiB");
  // A line of the file, shown in the line that refuses it, is shown as text.
  WriteBytes(answers, kTitleAndClear + " = x\r\n");
  run_with("a name of controls");
}

}  // namespace
