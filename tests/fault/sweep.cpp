#include "fault/sweep.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

const std::vector<std::string>& ErrorsFor(const std::string& family) {
  static const std::map<std::string, std::vector<std::string>> kErrors = {
      {"open", {"ENOENT", "ENOTDIR", "ENOSPC", "EIO", "EACCES", "EROFS", "EMFILE"}},
      {"openat", {"ENOENT", "ENOTDIR", "ENOSPC", "EIO", "EACCES", "EROFS", "EMFILE"}},
      {"read", {"EIO"}},
      {"write", {"ENOSPC", "EIO"}},
      {"close", {"ENOSPC", "EIO"}},
      {"fsync", {"ENOSPC", "EIO", "EROFS"}},
      {"lseek", {"EIO"}},
      {"ftruncate", {"EIO", "EACCES", "EROFS"}},
      {"fstat", {"EIO"}},
      {"fchown", {"EIO", "EROFS"}},
      {"fchmod", {"EIO", "EROFS"}},
      {"fstatat", {"ENOENT", "ENOTDIR", "EIO", "EACCES"}},
      {"readlinkat", {"ENOENT", "EIO", "EACCES"}},
      {"renameat2", {"ENOENT", "ENOTDIR", "ENOSPC", "EIO", "EACCES", "EROFS"}},
      {"unlinkat", {"ENOENT", "ENOTDIR", "EIO", "EACCES", "EROFS"}},
      {"fchdir", {"EIO", "EACCES"}},
      // A listing the host cannot read, or of a folder removed meanwhile.
      {"getdents64", {"EIO", "ENOENT"}},
      // A lock the host refuses is gone without: the edit goes on unlocked.
      {"flock", {"ENOLCK"}},
      {"linkat", {"ENOENT", "ENOSPC", "EIO", "EACCES", "EROFS"}},
      // The terminal: a device that fails (EIO); no medium fills (no ENOSPC).
      {"tty_open", {"ENOENT", "EACCES", "EMFILE", "EIO"}},
      {"tty_read", {"EIO"}},
      {"tty_write", {"EIO"}},
      {"tty_fstat", {"EIO"}},
      {"tty_close", {"EIO"}},
      {"isatty", {"EIO"}},
      {"tcgetattr", {"EIO"}},
      {"tcsetattr", {"EIO"}},
      {"tcflush", {"EIO"}},
      {"tcgetpgrp", {"EIO"}},
      {"ioctl", {"EIO"}},
      // The process: what the host gives when it is short of memory or
      // descriptors, or refuses an argument.
      {"poll", {"ENOMEM"}},
      {"pipe", {"EMFILE"}},
      {"fcntl", {"EINVAL"}},
      {"sigaction", {"EINVAL"}},
      {"raise", {"EINVAL"}},
      // The kernel's confinement refused or out of memory: the run goes on
      // unconfined.
      {"syscall", {"ENOMEM", "EINVAL"}},
      {"prctl", {"EINVAL"}},
      // A process that may not be signalled (another user's).
      {"kill", {"EPERM"}},
      {"getcwd", {"ENOENT", "EACCES", "ENOMEM"}},
      // A locale that is not installed, or no memory to load it.
      {"newlocale", {"ENOENT", "ENOMEM"}},
  };
  static const std::vector<std::string> kNone;
  auto it = kErrors.find(family);
  return it == kErrors.end() ? kNone : it->second;
}

int ErrnoNamed(const std::string& name) {
  static const std::map<std::string, int> kErrnos = {{"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"ENOSPC", ENOSPC},
                                                     {"EIO", EIO},       {"EACCES", EACCES},   {"EROFS", EROFS},
                                                     {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},   {"EINVAL", EINVAL},
                                                     {"EPERM", EPERM}};
  auto it = kErrnos.find(name);
  return it == kErrnos.end() ? 0 : it->second;
}

const std::vector<SeamEntry>& SeamEntries() {
#define KM_ON_FILES_HOST_PATH(p) true
#define KM_ON_FILES_HOST_PATH2(p, q) true
#define KM_ON_FILES_HOST_AT(d, p) true
#define KM_ON_FILES_HOST_AT2(d, p, q) true
#define KM_ON_FILES_HOST_FD(fd) true
#define KM_ON_FILES_HOST_NONE false
  static const std::vector<SeamEntry> kEntries = {
#define HOST_CALL(name, result, parameters, arguments, subject, failed) {#name, KM_ON_FILES_##subject},
#include "platform/host/host_calls.def"
#undef HOST_CALL
  };
  return kEntries;
}

std::vector<std::string> FamiliesOf(const SeamEntry& entry) {
  if (!entry.on_files) return {entry.name};
  return {entry.name, "tty_" + entry.name};
}

bool IsFileFamily(const std::string& family) {
  for (const SeamEntry& e : SeamEntries())
    if (e.on_files && e.name == family) return true;
  return false;
}

bool NeverFails(const std::string& entry) {
  return entry == "getpid" || entry == "getpgrp" || entry == "getenv" || entry == "nl_langinfo_l" ||
         entry == "umask";
}

std::string ScenarioName(const Scenario& s) {
  const std::string kind = KindName(s.kind);
  switch (s.drive) {
    case Drive::Terminal: return kind;
    case Drive::Scripted: return "scripted " + kind;
    case Drive::Break: return kind + " broken off";
    case Drive::Crash: return kind + " crashed";
  }
  return kind;
}

const std::vector<Scenario>& SweptScenarios() {
  static const std::vector<Scenario> kScenarios = {
      {Kind::Install, Drive::Terminal}, {Kind::Uninstall, Drive::Terminal}, {Kind::Install, Drive::Scripted},
      {Kind::Uninstall, Drive::Scripted}, {Kind::Install, Drive::Break},     {Kind::Install, Drive::Crash},
  };
  return kScenarios;
}

bool SweepsFiles(const Scenario& s) { return s.drive == Drive::Terminal || s.drive == Drive::Scripted; }

const char* KindName(Kind kind) { return kind == Kind::Install ? "install" : "uninstall"; }

namespace {

// ---- the host folder before and after ----

const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kAnnouncement = kAnnouncementText;
const std::string kConfig = ConfigText("C:\\LORD", "Sysop", "Tester");

// The host's news file ends with an end-of-file mark, as DOS editors leave it,
// so appending over a mark is swept as well.
std::string OldNews() { return std::string(kSampleNews) + "\x1a"; }

// Uninstall: the entry stands between the host's two other modules.
std::string ListWithEntry() {
  const std::string list = kSampleList;
  const std::size_t second = list.find("C:\\LORD\\SALTMRSH");
  return list.substr(0, second) + kEntry + list.substr(second);
}

const char* const kList = "LORD/3RDPARTY.DAT";
const char* const kNews = "LORD/LOGNOW.TXT";
const char* const kConfigFile = "LORD/KELMOOR/KELMOOR.CFG";
const char* const kInstaller = "LORD/KELMOOR/KMSETUP.EXE";
const char* const kTemp = "LORD/KELMOOR/TEMP.FIL";
// What an uninstall killed before its rename left, by a run long gone (no
// host gives a pid this high): the uninstall removes it.
const char* const kStray = "LORD/KELMOOR/.TEMP.FIL.kmsetup-99999999-1";
const std::vector<std::string> kModuleFiles = {
    "LORD/KELMOOR/BARPLYR.DAT", "LORD/KELMOOR/KELMOOR.DOC", "LORD/KELMOOR/KELMOOR.EXE",
    kConfigFile,                "LORD/KELMOOR/LOCCHAT.TXT",
};

std::vector<std::string> WatchedFiles() {
  std::vector<std::string> all = kModuleFiles;
  all.insert(all.end(), {kList, kNews, kInstaller, kTemp, kStray});
  return all;
}

// Host paths in the log, as they appear there with the root as <tmp>.
std::string HostPath(const std::string& name) { return "<tmp>/C/" + name; }

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The calls on files and directories into `calls`, the others into `others`.
void ReadCalls(const fs::path& log, const std::string& root, std::vector<HostCall>& calls,
               std::vector<HostCall>& others) {
  std::istringstream lines(ReadBytes(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    HostCall c;
    std::istringstream fields(line);
    fields >> c.family >> c.index >> c.action;
    std::getline(fields >> std::ws, c.detail);
    c.detail = ReplaceAll(c.detail, root, "<tmp>");
    // A file without a name yet shows its inode, a temporary name the pid.
    c.detail = std::regex_replace(c.detail, std::regex("/#[0-9]+ \\(deleted\\)"), "/<unnamed>");
    // (The stray temporary's pid is none of a run's.)
    c.detail = std::regex_replace(c.detail, std::regex("\\.kmsetup-(?!99999999-)[0-9]+-[0-9]+"), ".kmsetup-<pid>-<n>");
    std::size_t end = std::min(c.detail.find(" -> "), c.detail.find(" ("));
    c.path = c.detail.substr(0, end);
    if (std::size_t open = c.detail.rfind(" ("); open != std::string::npos && c.detail.back() == ')')
      c.mode = c.detail.substr(open + 2, c.detail.size() - open - 3);
    (IsFileFamily(c.family) ? calls : others).push_back(c);
  }
}

// ---- the dialogue ----

struct Step {
  const char* prompt;
  const char* keys;  // nullptr: none
  int signal = 0;    // sent first, where not 0
};

const char* const kMore = "<MORE>";
const char* const kFirstName = "Enter your first name (Sysop):";
const char* const kAnswers =
    "lord-dir = C:\\LORD\nsysop-first = Sysop\nsysop-last = Tester\nbbs-name = Example BBS\nbbs-type = DOORSYS\n";

std::vector<Step> Dialogue(const Scenario& scenario) {
  const Step menu = {kMenuText, scenario.kind == Kind::Install ? "I" : "U"};
  if (scenario.kind == Kind::Uninstall) return {menu, {kMore, " "}};
  const Step directory = {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"};
  // Ctrl-\ is the terminal's Ctrl-Break.
  if (scenario.drive == Drive::Break) return {menu, directory, {kFirstName, "\x1c", SIGCONT}};
  if (scenario.drive == Drive::Crash) return {menu, directory, {kFirstName, nullptr, SIGSEGV}};
  return {menu,
          directory,
          {kFirstName, "Sysop\r"},
          {"Enter your last name (Sysop):", "Tester\r"},
          {"Enter name of BBS:", "Example BBS\r"},
          {"WWIV, PHOENIX, DORINFO1, PCB14):", "DOORSYS\r"},
          {kMore, " "}};
}

enum class Asked { Step, More, Ended, Nothing };

// Waits until the program asks for the step, shows the MORE pause instead,
// or ends.
Asked WaitForStep(Session& s, const Step& step, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (s.WaitForText(step.prompt, 20)) return Asked::Step;
    if (s.Screen().find(kMore) != std::string::npos) return Asked::More;
    if (!s.Running()) return Asked::Ended;
  }
  return Asked::Nothing;
}

// The calls on files and directories logged so far.
std::size_t CountLines(const fs::path& log) {
  std::istringstream lines(ReadBytes(log).value_or(""));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (IsFileFamily(line.substr(0, line.find(' ')))) ++count;
  return count;
}

void RunInTerminal(const Scenario& scenario, RunOptions options, RunResult& r, const fs::path& log) {
  Session s(options);
  for (const Step& step : Dialogue(scenario)) {
    const Asked asked = WaitForStep(s, step, 8000);
    if (asked == Asked::Ended || asked == Asked::Nothing) break;
    if (asked == Asked::More && step.prompt != kMore) {
      s.Type(" ");
      break;
    }
    r.calls_before_step.push_back(CountLines(log));
    if (step.signal != 0) {
      s.Signal(step.signal);
      // Its redraw done before the next key, so that no two handlers meet.
      s.WaitQuiet(100, 2000);
    }
    if (step.keys != nullptr) s.Type(step.keys);
  }
  r.exit_code = s.WaitExit(8000);
  r.out = s.Stdout();
  r.err = s.Stderr();
  r.screen = s.Screen();
  r.terminal_restored = s.TerminalSettingsRestored();
}

// The uninstall with no terminal; the install with its answers from a file
// and its drive reached through a link, so that the calls on both are swept.
void RunScripted(const Scenario& scenario, RunOptions options, RunResult& r, const fs::path& tmp) {
  if (scenario.kind == Kind::Install) {
    const fs::path answers = tmp / "answers.txt";
    WriteBytes(answers, kAnswers);
    options.args = {"install", "--answers", answers.string()};
    fs::create_directory_symlink("C", tmp / "drive");
    options.drives = {{'C', tmp / "drive"}};
  } else {
    options.args = {"uninstall"};
  }
  const DetachedRun run = RunDetached(options, {}, 8000);
  r.exit_code = run.exit_code;
  // The log of changes names host paths: the run's folder as <tmp>.
  const std::string root = fs::canonical(tmp).string();
  r.out = ReplaceAll(run.out, root, "<tmp>");
  r.err = ReplaceAll(run.err, root, "<tmp>");
  r.screen = r.out;
}

}  // namespace

RunResult RunScenario(const Scenario& scenario, const Fault& fault) {
  TempDir tmp;
  const std::string root = fs::canonical(tmp.path()).string();
  const HostFolder host = MakeHostFolder(tmp.path() / "C");
  if (scenario.kind == Kind::Install) {
    WriteBytes(host.lord / "LOGNOW.TXT", OldNews());
  } else {
    WriteBytes(host.lord / "3RDPARTY.DAT", ListWithEntry());
    WriteBytes(host.module / "KELMOOR.CFG", kConfig);
    WriteBytes(host.drive_root / kStray, "C:\\LORD\\BRIARWD\\BRIARWD.EXE *\r\n");
  }
  const fs::path log = tmp.path() / "calls.log";

  RunOptions options;
  options.program = host.installer;
  options.cwd = host.module;
  // C: is set through a link to its folder, as a sysop may set it: the
  // link is followed at start, so its read is among the calls swept.
  const fs::path drive_link = tmp.path() / "C-link";
  fs::create_directory_symlink(host.drive_root, drive_link);
  options.drives = {{'C', drive_link}};
  options.env = {
      std::string("LD_PRELOAD=") + KM_FAULT_LIBRARY,
      "KM_FAULT_LOG=" + log.string(),
      "KM_FAULT_CALL=" + fault.family,
      "KM_FAULT_N=" + std::to_string(fault.n),
      "KM_FAULT_ERRNO=" + fault.error,
      std::string("KM_FAULT_ACTION=") + (fault.kill ? "kill" : "fail"),
      std::string("KM_FAULT_EINTR=") + (fault.eintr ? "1" : "0"),
      // In the sanitizer build the library comes before the sanitizer's runtime.
      "ASAN_OPTIONS=verify_asan_link_order=0",
  };
  // A locale named without its codeset is looked up.
  if (scenario.drive == Drive::Break) options.env.push_back("LANG=C");

  RunResult r;
  if (scenario.drive == Drive::Scripted) {
    RunScripted(scenario, options, r, tmp.path());
  } else {
    RunInTerminal(scenario, options, r, log);
  }
  ReadCalls(log, root, r.calls, r.process_calls);
  for (const std::string& name : WatchedFiles()) r.files[name] = ReadBytes(host.drive_root / name);
  r.module_dir = fs::is_directory(host.module);
  return r;
}

RunResult CountingRun(const Scenario& scenario) {
  RunResult r = RunScenario(scenario, Fault{});
  if (scenario.drive != Drive::Scripted) return r;
  // Once started, a scripted run makes the terminal's run's calls: it takes
  // that run's steps, counted from its own start.
  const RunResult t = RunScenario(Scenario(scenario.kind, Drive::Terminal), Fault{});
  if (t.calls_before_step.empty() || t.calls.size() < t.calls_before_step[0]) return r;
  const std::size_t started = t.calls_before_step[0];
  const std::size_t after = t.calls.size() - started;
  if (r.calls.size() < after) return r;
  const std::size_t start = r.calls.size() - after;
  for (std::size_t i = 0; i < after; ++i) {
    const HostCall& a = r.calls[start + i];
    const HostCall& b = t.calls[started + i];
    if (a.family != b.family || a.detail != b.detail) return r;
  }
  for (std::size_t before : t.calls_before_step) r.calls_before_step.push_back(before - started + start);
  return r;
}

std::vector<int> ExpectedDosErrors(const std::string& error, const std::string& family, const std::string& mode) {
  // A name gone: a file not found, or a path not found where it was a step
  // on the way or a directory.
  if (error == "ENOENT") return {2, 3};
  if (error == "ENOTDIR") return {3};
  return {ExpectedDosError(error, family, mode)};
}

int ExpectedDosError(const std::string& error, const std::string& family, const std::string& mode) {
  if (error == "ENOSPC") return 101;
  if (error == "EACCES") return 5;
  if (error == "EROFS") return 150;
  if (error == "EMFILE") return 4;
  if (error == "ENOMEM") return 162;
  if (error == "EIO") {
    // A write fault where the call writes, a read fault on closing a file read.
    if (family == "write" || family == "fsync" || family == "ftruncate") return 160;
    if (family == "read") return 161;
    if (family == "close") return mode == "r" ? 161 : 160;
    return 162;
  }
  return -1;
}

namespace {

// ---- the judgement ----

// The DOS paths a whole install or uninstall gives the DOS layer.
const std::set<std::string>& DosPathsOfTheRun() {
  static const std::set<std::string> kPaths = {
      "C:\\LORD",        "C:\\LORD\\KELMOOR",   "C:\\LORD\\KELMOOR\\KELMOOR.CFG", "C:\\LORD\\3RDPARTY.DAT",
      "C:\\LORD\\LOGNOW.TXT", "C:\\LORD\\KELMOOR\\", "KELMOOR.CFG", "TEMP.FIL", "BARPLYR.DAT",
      "KELMOOR.DOC",     "KELMOOR.EXE",        "LOCCHAT.TXT", "KMSETUP.EXE"};
  return kPaths;
}

// What a run with a failed call may leave undone and still be complete.
struct Leeway {
  const HostCall* failed = nullptr;  // the failed call on files, where one was
  bool in_cleanup = false;           // that call was a step of the exit-time clean-up
  bool stray_may_stay = false;       // the failure came before the stray temporary was removed
  bool output_cut = false;           // standard output, where the run shows its text, may have lost some
};

class Judge {
 public:
  Judge(const Scenario& scenario, const RunResult& run, Verdict& v)
      : kind_(scenario.kind), drive_(scenario.drive), run_(run), v_(v) {}

  std::optional<std::string> File(const std::string& name) const {
    auto it = run_.files.find(name);
    return it == run_.files.end() ? std::nullopt : it->second;
  }

  // Records a check; false adds the problem.
  bool Check(bool holds, const std::string& problem) {
    ++v_.checks;
    if (!holds) v_.problems.push_back(problem);
    return holds;
  }

  // What the host had is never changed or lost, whatever happened.
  void HostFilesKept() {
    if (kind_ == Kind::Install) {
      AppendedOrOld(kList, kSampleList, kEntry);
      AppendedOrOld(kNews, OldNews(), kAnnouncement);
    } else {
      const auto list = File(kList);
      const bool old_list = list == ListWithEntry();
      Check(old_list || list == std::string(kSampleList),
            "3RDPARTY.DAT is neither the old list nor the new one: " + Show(list));
      // The module's files go only after the list no longer names the module.
      if (old_list) {
        for (const std::string& name : kModuleFiles)
          Check(File(name).has_value(), name + " was deleted while the list still holds the entry");
      }
    }
  }

  // The host's old bytes (less one end-of-file mark at their end), then at
  // most a beginning of the record.
  void AppendedOrOld(const std::string& name, const std::string& old, const std::string& record) {
    const auto now = File(name);
    std::string base = old;
    if (!base.empty() && base.back() == '\x1a') base.pop_back();
    bool kept = now.has_value() &&
                (*now == old || (now->compare(0, base.size(), base) == 0 && now->size() <= base.size() + record.size() &&
                                 record.compare(0, now->size() - base.size(), *now, base.size()) == 0));
    Check(kept, name + " lost or changed the host's bytes: " + Show(now));
  }

  bool Unchanged() const {
    if (kind_ == Kind::Install)
      return File(kList) == std::string(kSampleList) && File(kNews) == OldNews() && !File(kConfigFile);
    if (File(kList) != ListWithEntry() || !run_.module_dir) return false;
    for (const std::string& name : kModuleFiles)
      if (!File(name)) return false;
    return File(kInstaller).has_value();
  }

  // The complete result of the run: a run broken off or crashed changes
  // nothing. In an uninstall the file whose query failed (FileExists then
  // says it is absent) may stay, and so may the module folder after a failed
  // step of the clean-up, whose results count for nothing; the stray
  // temporary (and with it the module folder) may stay after a failure that
  // came before its removal.
  bool Complete(const Leeway& l) const {
    if (drive_ == Drive::Break) return Unchanged() && run_.screen.find("^C") != std::string::npos;
    if (drive_ == Drive::Crash) return Unchanged();
    const auto shown = [&](const char* text) { return l.output_cut || run_.screen.find(text) != std::string::npos; };
    if (kind_ == Kind::Install) {
      return File(kList) == std::string(kSampleList) + kEntry &&
             File(kNews) == std::string(kSampleNews) + kAnnouncement && File(kConfigFile) == kConfig && shown(kMore);
    }
    if (File(kList) != std::string(kSampleList)) return false;
    if (!shown("Done, although, I can't imagine why you would want it so...")) return false;
    const HostCall* failed = l.failed;
    // A failed look at a file (FileExists) leaves it; in the clean-up, whose
    // change and removal of directory count for nothing, any failure that
    // did not stop the run may leave the installer and the folder.
    const bool query = failed != nullptr && failed->family == "fstatat";
    const bool cleanup_step = l.in_cleanup && failed != nullptr;
    bool left = false;
    std::vector<std::string> removed = kModuleFiles;
    removed.push_back(kInstaller);
    removed.push_back(kTemp);
    for (const std::string& name : removed) {
      if (!File(name)) continue;
      if (!(query && failed->path == HostPath(name)) && !(cleanup_step && name == kInstaller)) return false;
      left = true;
    }
    if (File(kStray)) {
      if (!l.stray_may_stay) return false;
      left = true;
    }
    return !run_.module_dir || left || cleanup_step;
  }

  static std::string Show(const std::optional<std::string>& bytes) {
    if (!bytes) return "(absent)";
    std::string shown;
    for (char c : *bytes) {
      if (c == '\r') shown += "\\r";
      else if (c == '\n') shown += "\\n";
      else if (static_cast<unsigned char>(c) < 32) shown += "\\x" + std::to_string(static_cast<unsigned char>(c));
      else shown += c;
    }
    return "\"" + shown + "\"";
  }

 private:
  Kind kind_;
  Drive drive_;
  const RunResult& run_;
  Verdict& v_;
};

// Where in the dialogue call number `global` (1-based, over all families)
// was made: 0 before the menu was shown, k after the answer to step k.
std::size_t PhaseOf(const RunResult& counting, std::size_t global) {
  std::size_t phase = 0;
  for (std::size_t before : counting.calls_before_step)
    if (before < global) ++phase;
  return phase;
}

std::string Describe(const HostCall& c) { return c.family + " " + std::to_string(c.index) + " " + c.detail; }

// A handled message and the calls (by their number over all families) of
// the unchecked use whose failure brings it.
struct Handled {
  const char* message;
  std::size_t after, upto;  // calls after..upto, `after` excluded
};

// The global number of the last call of `family` on `path` within
// (after, upto], or of the first when `first` is set; 0 when none.
std::size_t CallOn(const RunResult& counting, const std::string& family, const std::string& path,
                   std::size_t after, std::size_t upto, bool first) {
  std::size_t found = 0;
  for (std::size_t g = after + 1; g <= std::min(upto, counting.calls.size()); ++g) {
    const HostCall& c = counting.calls[g - 1];
    if (c.family != family || c.path != path) continue;
    found = g;
    if (first) break;
  }
  return found;
}

std::vector<Handled> HandledMessages(Kind kind, const RunResult& counting) {
  const std::vector<std::size_t>& steps = counting.calls_before_step;
  const std::size_t all = counting.calls.size();
  if (kind == Kind::Install) {
    // Between the answer to the directory prompt and the next prompt: the
    // change into the host directory, then into its module subdirectory.
    if (steps.size() < 3) return {};
    const std::size_t entered = CallOn(counting, "fchdir", HostPath("LORD"), steps[1], steps[2], false);
    if (entered == 0) return {};
    return {{"Invalid Directory!", steps[1], entered},
            {"KELMOOR subdirectory does not exist.", entered, steps[2]}};
  }
  // The two opens for reading that start the uninstall.
  if (steps.empty()) return {};
  // An open looks at the name, pins what it is, opens it through the pin
  // and lets the pin go: up to that last close, a failure of any of it
  // brings the same message.
  const auto opened = [&](const char* name, std::size_t after) -> std::size_t {
    for (std::size_t g = after + 1; g <= all; ++g) {
      const HostCall& c = counting.calls[g - 1];
      if (c.family == "close" && c.path == HostPath(name) && c.mode == "path") return g;
    }
    return 0;
  };
  const std::size_t config = opened(kConfigFile, steps[0]);
  const std::size_t closed = CallOn(counting, "close", HostPath(kConfigFile), config, all, true);
  const std::size_t list = opened(kList, closed);
  if (config == 0 || closed == 0 || list == 0) return {};
  return {{"Critical file KELMOOR.CFG does not exist.  Please reinstall.", steps[0], config},
          {"3RDPARTY.DAT doesn't EXIST.", closed, list}};
}

// The closes of the two files the uninstall reads as text (KELMOOR.CFG and
// the old list): checked uses, which a failure must stop.
std::vector<std::size_t> TextFileCloses(Kind kind, const RunResult& counting) {
  if (kind != Kind::Uninstall || counting.calls_before_step.empty()) return {};
  const std::size_t all = counting.calls.size();
  const std::size_t start = counting.calls_before_step[0];
  std::vector<std::size_t> closes;
  // The close of the file read, not of the pin that came before it.
  for (const char* name : {kConfigFile, kList}) {
    const std::size_t read = CallOn(counting, "read", HostPath(name), start, all, true);
    for (std::size_t g = read + 1; read != 0 && g <= all; ++g) {
      const HostCall& c = counting.calls[g - 1];
      if (c.family == "close" && c.path == HostPath(name) && c.mode == "r") {
        closes.push_back(g);
        break;
      }
    }
  }
  return closes;
}

// The phases whose file operations are checked uses.
bool CheckedPhase(Kind kind, std::size_t phase) {
  return kind == Kind::Install ? phase >= 6 : phase >= 1;
}

// The same calls as the counting run, up to `count` of them.
bool SameCalls(const RunResult& counting, const RunResult& run, std::size_t count) {
  if (counting.calls.size() < count || run.calls.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const HostCall& a = counting.calls[i];
    const HostCall& b = run.calls[i];
    if (a.family != b.family || a.index != b.index || a.detail != b.detail) return false;
  }
  return true;
}

}  // namespace

namespace {

// The exit code of a run that ended as it was to end, without a fault.
int EndingCode(const Scenario& scenario) {
  if (scenario.drive == Drive::Break) return 255;
  if (scenario.drive == Drive::Crash) return 128 + SIGSEGV;
  return 0;
}

const std::regex kRuntimeErrorLine("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");

// The runtime-error line a run ended with: standard output's only line in
// the terminal, the last one after the screen's lines without one. 0 when
// there is none.
int RuntimeErrorShown(const Scenario& scenario, const std::string& out) {
  std::smatch m;
  if (scenario.drive != Drive::Scripted) return std::regex_match(out, m, kRuntimeErrorLine) ? std::stoi(m[1]) : 0;
  static const std::regex kLast("(^|\n)Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  if (!std::regex_search(out, m, kLast)) return 0;
  return out.find("Runtime error ") == static_cast<std::size_t>(m.position(0) + m[1].length()) ? std::stoi(m[2]) : 0;
}

// The global number of the call that removed the stray temporary in the
// counting run; 0 where none did.
std::size_t StrayRemoval(const RunResult& counting) {
  return CallOn(counting, "unlinkat", HostPath(kStray), 0, counting.calls.size(), true);
}

}  // namespace

Verdict JudgeFailedCall(const Scenario& scenario, const RunResult& counting, const RunResult& run, const Fault& fault) {
  Verdict v;
  Judge j(scenario, run, v);
  const Kind kind = scenario.kind;
  const bool scripted = scenario.drive == Drive::Scripted;

  // The chosen call is the one the counting run made at that place.
  std::size_t global = 0;
  const HostCall* failed = nullptr;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    if (run.calls[i].action != "-") {
      global = i + 1;
      failed = &run.calls[i];
      break;
    }
  }
  if (!j.Check(failed != nullptr && failed->family == fault.family && failed->index == fault.n &&
                   failed->action == "fail:" + fault.error,
               "the chosen call was not failed")) {
    return v;
  }
  j.Check(SameCalls(counting, run, global), "the calls before the failed one differ from the counting run");
  const std::string what = Describe(*failed) + " with " + fault.error;

  if (!j.Check(run.exit_code.has_value(), "the program hung after " + what)) return v;
  if (!scripted) j.Check(run.terminal_restored, "the terminal's settings were not restored after " + what);
  j.HostFilesKept();

  const int code = *run.exit_code;
  const std::size_t phase = PhaseOf(counting, global);
  const bool in_cleanup = kind == Kind::Uninstall && phase == 2;
  const std::vector<int> expected = ExpectedDosErrors(fault.error, failed->family, failed->mode);
  const std::vector<Handled> handled = HandledMessages(kind, counting);
  const Handled* due = nullptr;  // the message a failure of this call brings
  for (const Handled& h : handled)
    if (global > h.after && global <= h.upto) due = &h;
  const std::string host_text = std::strerror(ErrnoNamed(fault.error));
  const int handled_code = scripted ? 66 : 0;

  if (scripted && code == 64) {
    // The answers file, read before anything is looked at.
    v.outcome = "answers file refused";
    static const std::regex kAnswersFile("kmsetup: install: --answers (.+)/answers\\.txt: (.+)\n");
    std::smatch r;
    j.Check(phase == 0 && kind == Kind::Install && failed->path.ends_with("/answers.txt"),
            "exit code 64 after a failed call on no answers file: " + what);
    j.Check(std::regex_match(run.err, r, kAnswersFile) && r[2] == host_text,
            "standard error does not name the answers file and the host's reason: " + Judge::Show(run.err) +
                " after " + what);
    j.Check(run.out.empty() && j.Unchanged(), "output or files after a refused answers file: " + what);
    return v;
  }
  if (code != 0 && code != 1 && code != handled_code) {
    v.outcome = "runtime error";
    const int shown = RuntimeErrorShown(scenario, run.out);
    j.Check(CheckedPhase(kind, phase) && due == nullptr, "a runtime error where the use is unchecked: " + what);
    j.Check(std::find(expected.begin(), expected.end(), code) != expected.end(),
            "exit code " + std::to_string(code) + ", the table gives " + std::to_string(expected.front()) +
                " for " + what);
    j.Check(shown == code, "standard output does not end with the one runtime-error line of code " +
                               std::to_string(code) + ": " + Judge::Show(run.out) + " after " + what);
    // Standard error names one of the DOS paths the run works on, with the
    // host's own reason for the failed call.
    static const std::regex kReason("kmsetup: (.+): (.+)\n");
    std::smatch r;
    const bool named = std::regex_match(run.err, r, kReason) && DosPathsOfTheRun().count(r[1]) == 1;
    j.Check(named && r[2] == host_text,
            "standard error does not name the path and the host's reason: " + Judge::Show(run.err) + " after " +
                what);
    return v;
  }
  // A scripted run shows its screen on standard output; the terminal's
  // writes nothing there but a runtime error.
  if (!scripted || code == 1)
    j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " at exit code " + std::to_string(code));
  j.Check(RuntimeErrorShown(scenario, run.out) == 0, "a runtime-error line at exit code " + std::to_string(code));
  if (code == 1) {
    // The start-up refusal: nothing is done without a working drive.
    v.outcome = "refused at start";
    j.Check(phase == 0 && run.err.rfind("kmsetup: ", 0) == 0 && j.Unchanged(),
            "exit code 1 after " + what + ": " + run.err);
    return v;
  }
  for (const Handled& h : handled) {
    if (run.screen.find(h.message) == std::string::npos) continue;
    v.outcome = "handled message";
    j.Check(due == &h, std::string("\"") + h.message + "\" after " + what);
    j.Check(code == handled_code, "exit code " + std::to_string(code) + " after \"" + h.message + "\"");
    j.Check(j.Unchanged(), std::string("files changed before \"") + h.message + "\" after " + what);
    return v;
  }
  v.outcome = "failure ignored";
  j.Check(code == 0, "exit code " + std::to_string(code) + " without a message after " + what);
  // A failed write, or a failed flush or close of a file written, may have
  // lost text: it is never passed over in silence; nor is the close of a
  // text file read, a checked use.
  const std::vector<std::size_t> text_closes = TextFileCloses(kind, counting);
  const bool must_stop = failed->family == "write" || failed->family == "fsync" ||
                         (failed->family == "close" && failed->mode != "r" && failed->mode != "path") ||
                         std::find(text_closes.begin(), text_closes.end(), global) != text_closes.end();
  j.Check(!must_stop, "a failed " + failed->family + " passed over in silence: " + what);
  Leeway leeway;
  leeway.failed = failed;
  leeway.in_cleanup = in_cleanup;
  leeway.stray_may_stay = global <= StrayRemoval(counting);
  j.Check(j.Complete(leeway), "exit code 0 without the complete result after " + what);
  return v;
}

Verdict JudgeCleanRun(const Scenario& scenario, const RunResult& run) {
  Verdict v;
  Judge j(scenario, run, v);
  const bool scripted = scenario.drive == Drive::Scripted;
  v.outcome = "complete";
  j.Check(run.exit_code == EndingCode(scenario), "the run without a fault did not end with exit code " +
                                                      std::to_string(EndingCode(scenario)) + ": " +
                                                      (run.exit_code ? std::to_string(*run.exit_code) : "hung"));
  if (scripted) {
    j.Check(run.err.empty(), "standard error " + Judge::Show(run.err) + " in a run without a fault");
    j.Check(RuntimeErrorShown(scenario, run.out) == 0, "a runtime error in a run without a fault");
  } else {
    j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " in a run without a fault");
    j.Check(run.terminal_restored, "the terminal's settings were not restored");
  }
  j.Check(!run.calls_before_step.empty(), "the steps of the dialogue are not known (a scripted run's calls after "
                                          "its start differ from the terminal's run's)");
  j.Check(j.Complete(Leeway{}), "a run without a fault did not give the complete result");
  if (scenario.kind == Kind::Uninstall)
    j.Check(StrayRemoval(run) != 0, "the stray temporary was not removed by a call the sweep sees");
  return v;
}

Verdict JudgeTerminalFault(const Scenario& scenario, const RunResult& counting, const RunResult& run,
                           const Fault& fault) {
  Verdict v;
  Judge j(scenario, run, v);
  const bool scripted = scenario.drive == Drive::Scripted;
  const HostCall* failed = nullptr;
  for (const HostCall& c : run.process_calls) {
    if (c.action != "-") {
      failed = &c;
      break;
    }
  }
  // How often the terminal's calls come depends on its pace: a write that
  // meets a full terminal is made again once there is room, and keys typed
  // close together are read at once. A run that never came to the chosen
  // call, because the counting run met a slower terminal, has nothing
  // failed: it must give the whole result of a run without a fault.
  long made = 0;
  for (const HostCall& c : run.process_calls) made += c.family == fault.family;
  if (failed == nullptr && made < fault.n) {
    Verdict clean = JudgeCleanRun(scenario, run);
    clean.outcome = "not reached at this terminal's pace";
    return clean;
  }
  if (!j.Check(failed != nullptr && failed->family == fault.family && failed->index == fault.n &&
                   failed->action == "fail:" + fault.error,
               "the chosen call was not failed: " + fault.family + " " + std::to_string(fault.n))) {
    return v;
  }
  const std::string what = Describe(*failed) + " with " + fault.error;
  if (!j.Check(run.exit_code.has_value(), "the program hung after " + what)) return v;
  // The settings come back unless the failed call is the one that puts them back.
  long settings = 0;
  for (const HostCall& c : counting.process_calls) settings += c.family == "tcsetattr" ? 1 : 0;
  if (!scripted && (fault.family != "tcsetattr" || fault.n != settings))
    j.Check(run.terminal_restored, "the terminal's settings were not restored after " + what);
  j.HostFilesKept();

  const int code = *run.exit_code;
  if (!scripted && (code == 160 || code == 161)) {
    // A failed console operation: the terminal's calls write (160) and read (161).
    v.outcome = "console failure";
    j.Check(RuntimeErrorShown(scenario, run.out) == code,
            "standard output is not the one runtime-error line: " + Judge::Show(run.out) + " after " + what);
    j.Check(run.err == "kmsetup: /dev/tty: " + std::string(std::strerror(ErrnoNamed(fault.error))) + "\n",
            "standard error does not name the terminal and the host's reason: " + Judge::Show(run.err) +
                " after " + what);
    return v;
  }
  // The crash's signal comes once the prompt shows, and may meet the stop
  // of a console failure under way: that stop's line may be out.
  const int shown = RuntimeErrorShown(scenario, run.out);
  const bool crash_in_stop = scenario.drive == Drive::Crash && code == EndingCode(scenario) &&
                             (shown == 160 || shown == 161);
  if ((!scripted || code == 1) && !crash_in_stop)
    j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " at exit code " + std::to_string(code));
  if (code == 1) {
    v.outcome = "refused at start";
    j.Check(run.err.rfind("kmsetup: ", 0) == 0 && j.Unchanged() && (scripted || run.calls_before_step.empty()),
            "exit code 1 after " + what + ": " + run.err);
    return v;
  }
  v.outcome = "failure harmless";
  j.Check(code == EndingCode(scenario), "exit code " + std::to_string(code) + " after " + what);
  Leeway leeway;
  // A process that may not be signalled keeps its temporary.
  leeway.stray_may_stay = fault.family == "kill";
  // Standard output that fails to be ready drops what was to be shown.
  leeway.output_cut = scripted && fault.family == "poll";
  j.Check(j.Complete(leeway), "exit code " + std::to_string(code) + " without the complete result after " + what);
  return v;
}

Verdict JudgeKilledRun(const Scenario& scenario, const RunResult& counting, const RunResult& run, const Fault& fault) {
  Verdict v;
  Judge j(scenario, run, v);
  const Kind kind = scenario.kind;
  const std::string where = "kill at call " + std::to_string(fault.n) +
                            (fault.n <= static_cast<long>(counting.calls.size())
                                 ? " (" + Describe(counting.calls[static_cast<std::size_t>(fault.n) - 1]) + ")"
                                 : std::string());
  j.Check(run.exit_code == 128 + 9, "the process was not killed: " + where);
  j.Check(run.calls.size() == static_cast<std::size_t>(fault.n) && !run.calls.empty() &&
              run.calls.back().action == "kill",
          "the kill did not come at the chosen call: " + where);
  j.Check(SameCalls(counting, run, static_cast<std::size_t>(fault.n)),
          "the calls before the kill differ from the counting run: " + where);
  const std::size_t before = v.problems.size();
  j.HostFilesKept();
  for (std::size_t i = before; i < v.problems.size(); ++i) v.problems[i] += " after the " + where;

  if (kind == Kind::Uninstall) {
    v.outcome = j.File(kList) == std::string(kSampleList) ? "new list" : "old list";
  } else {
    const bool list_old = j.File(kList) == std::string(kSampleList);
    const bool news_old = j.File(kNews) == OldNews();
    const bool complete = j.File(kList) == std::string(kSampleList) + kEntry &&
                          j.File(kNews) == std::string(kSampleNews) + kAnnouncement;
    v.outcome = list_old && news_old ? "host files untouched" : complete ? "records complete" : "records begun";
  }
  return v;
}

void Tally::Add(const Verdict& v) {
  ++runs;
  checks += v.checks;
  ++outcomes[v.outcome.empty() ? "not judged" : v.outcome];
}

std::string Tally::Summary() const {
  std::ostringstream s;
  s << runs << " runs, " << checks << " checks";
  for (const auto& [outcome, count] : outcomes) s << ", " << count << " " << outcome;
  return s.str();
}
