#include "fault/sweep.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

const std::vector<std::string>& ErrorsFor(const std::string& family) {
  static const std::map<std::string, std::vector<std::string>> kErrors = {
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
      // A listing's state that cannot be had.
      {"fdopendir", {"ENOMEM"}},
      {"readdir", {"EIO"}},
      {"closedir", {"EIO"}},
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
      {"clock_gettime", {"EINVAL"}},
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
                                                     {"EMFILE", EMFILE}, {"ENOMEM", ENOMEM},   {"EINVAL", EINVAL}};
  auto it = kErrnos.find(name);
  return it == kErrnos.end() ? 0 : it->second;
}

const std::vector<std::string>& SweptFamilies() {
  static const std::vector<std::string> kFamilies = [] {
    std::vector<std::string> names;
    for (const char* name : {"openat", "read", "write", "close", "fsync", "lseek", "ftruncate", "fstat", "fchown",
                             "fchmod", "fstatat", "readlinkat", "linkat", "renameat2", "unlinkat", "fchdir",
                             "fdopendir", "readdir", "closedir", "flock"})
      names.emplace_back(name);
    return names;
  }();
  return kFamilies;
}

const std::vector<std::string>& TerminalFamilies() {
  static const std::vector<std::string> kFamilies = {
      "tty_open", "tty_read",  "tty_write", "tty_fstat", "tty_close", "isatty", "tcgetattr",
      "tcsetattr", "tcflush",  "tcgetpgrp", "ioctl",     "poll",      "pipe",   "fcntl",
      "sigaction", "raise",    "clock_gettime", "getcwd", "newlocale"};
  return kFamilies;
}

const std::vector<std::string>& NeverFailingFamilies() {
  static const std::vector<std::string> kFamilies = {"getpid", "getpgrp", "getenv", "nl_langinfo_l", "umask"};
  return kFamilies;
}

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
const std::vector<std::string> kModuleFiles = {
    "LORD/KELMOOR/BARPLYR.DAT", "LORD/KELMOOR/KELMOOR.DOC", "LORD/KELMOOR/KELMOOR.EXE",
    kConfigFile,                "LORD/KELMOOR/LOCCHAT.TXT",
};

std::vector<std::string> WatchedFiles() {
  std::vector<std::string> all = kModuleFiles;
  all.insert(all.end(), {kList, kNews, kInstaller, kTemp});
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
  const std::vector<std::string>& files = SweptFamilies();
  std::istringstream lines(ReadBytes(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    HostCall c;
    std::istringstream fields(line);
    fields >> c.family >> c.index >> c.action;
    std::getline(fields >> std::ws, c.detail);
    c.detail = ReplaceAll(c.detail, root, "<tmp>");
    // A file without a name yet shows its inode, a temporary name the pid.
    c.detail = std::regex_replace(c.detail, std::regex("/#[0-9]+ \\(deleted\\)"), "/<unnamed>");
    c.detail = std::regex_replace(c.detail, std::regex("\\.kmsetup-[0-9]+-[0-9]+"), ".kmsetup-<pid>-<n>");
    std::size_t end = std::min(c.detail.find(" -> "), c.detail.find(" ("));
    c.path = c.detail.substr(0, end);
    if (std::size_t open = c.detail.rfind(" ("); open != std::string::npos && c.detail.back() == ')')
      c.mode = c.detail.substr(open + 2, c.detail.size() - open - 3);
    (std::find(files.begin(), files.end(), c.family) != files.end() ? calls : others).push_back(c);
  }
}

// ---- the dialogue ----

struct Step {
  const char* prompt;
  const char* keys;
};

const char* const kMore = "<MORE>";

std::vector<Step> Dialogue(Kind kind) {
  const Step menu = {kMenuText, kind == Kind::Install ? "I" : "U"};
  if (kind == Kind::Uninstall) return {menu, {kMore, " "}};
  return {menu,
          {"Enter LORD Directory (ex. C:\\LORD):", "C:\\LORD\r"},
          {"Enter your first name (Sysop):", "Sysop\r"},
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
  const std::vector<std::string>& files = SweptFamilies();
  std::istringstream lines(ReadBytes(log).value_or(""));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);)
    if (std::find(files.begin(), files.end(), line.substr(0, line.find(' '))) != files.end()) ++count;
  return count;
}

}  // namespace

RunResult RunScenario(Kind kind, const Fault& fault) {
  TempDir tmp;
  const std::string root = fs::canonical(tmp.path()).string();
  const HostFolder host = MakeHostFolder(tmp.path() / "C");
  if (kind == Kind::Install) {
    WriteBytes(host.lord / "LOGNOW.TXT", OldNews());
  } else {
    WriteBytes(host.lord / "3RDPARTY.DAT", ListWithEntry());
    WriteBytes(host.module / "KELMOOR.CFG", kConfig);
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

  RunResult r;
  {
    Session s(options);
    for (const Step& step : Dialogue(kind)) {
      const Asked asked = WaitForStep(s, step, 8000);
      if (asked == Asked::Ended || asked == Asked::Nothing) break;
      if (asked == Asked::More && step.prompt != kMore) {
        s.Type(" ");
        break;
      }
      r.calls_before_step.push_back(CountLines(log));
      s.Type(step.keys);
    }
    r.exit_code = s.WaitExit(8000);
    r.out = s.Stdout();
    r.err = s.Stderr();
    r.screen = s.Screen();
    r.terminal_restored = s.TerminalSettingsRestored();
  }
  ReadCalls(log, root, r.calls, r.process_calls);
  for (const std::string& name : WatchedFiles()) r.files[name] = ReadBytes(host.drive_root / name);
  r.module_dir = fs::is_directory(host.module);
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

class Judge {
 public:
  Judge(Kind kind, const RunResult& run, Verdict& v) : kind_(kind), run_(run), v_(v) {}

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

  // The complete result of the run. In an uninstall the file whose query
  // failed (FileExists then says it is absent) may stay, and so may the
  // module folder after a failed step of the clean-up, whose results count
  // for nothing.
  bool Complete(const HostCall* failed, bool in_cleanup) const {
    if (kind_ == Kind::Install) {
      return File(kList) == std::string(kSampleList) + kEntry &&
             File(kNews) == std::string(kSampleNews) + kAnnouncement && File(kConfigFile) == kConfig &&
             run_.screen.find(kMore) != std::string::npos;
    }
    if (File(kList) != std::string(kSampleList)) return false;
    if (run_.screen.find("Done, although, I can't imagine why you would want it so...") == std::string::npos)
      return false;
    // A failed look at a file (FileExists) leaves it; in the clean-up, whose
    // change and removal of directory count for nothing, any failure that
    // did not stop the run may leave the installer and the folder.
    const bool query = failed != nullptr && failed->family == "fstatat";
    const bool cleanup_step = in_cleanup && failed != nullptr;
    bool left = false;
    std::vector<std::string> removed = kModuleFiles;
    removed.push_back(kInstaller);
    removed.push_back(kTemp);
    for (const std::string& name : removed) {
      if (!File(name)) continue;
      if (!(query && failed->path == HostPath(name)) && !(cleanup_step && name == kInstaller)) return false;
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

Verdict JudgeFailedCall(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault) {
  Verdict v;
  Judge j(kind, run, v);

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
  j.Check(run.terminal_restored, "the terminal's settings were not restored after " + what);
  j.HostFilesKept();

  const int code = *run.exit_code;
  const std::size_t phase = PhaseOf(counting, global);
  const bool in_cleanup = kind == Kind::Uninstall && phase == 2;
  const std::vector<int> expected = ExpectedDosErrors(fault.error, failed->family, failed->mode);
  const std::vector<Handled> handled = HandledMessages(kind, counting);
  const Handled* due = nullptr;  // the message a failure of this call brings
  for (const Handled& h : handled)
    if (global > h.after && global <= h.upto) due = &h;
  static const std::regex kMessage("Runtime error ([0-9]{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
  std::smatch m;

  if (code != 0 && code != 1) {
    v.outcome = "runtime error";
    const bool one_line = std::regex_match(run.out, m, kMessage);
    j.Check(CheckedPhase(kind, phase) && due == nullptr, "a runtime error where the use is unchecked: " + what);
    j.Check(std::find(expected.begin(), expected.end(), code) != expected.end(),
            "exit code " + std::to_string(code) + ", the table gives " + std::to_string(expected.front()) +
                " for " + what);
    j.Check(one_line && std::stoi(m[1]) == code,
            "standard output is not the one runtime-error line of code " + std::to_string(code) + ": " +
                Judge::Show(run.out) + " after " + what);
    // Standard error names one of the DOS paths the run works on, with the
    // host's own reason for the failed call.
    static const std::regex kReason("kmsetup: (.+): (.+)\n");
    std::smatch r;
    const bool named = std::regex_match(run.err, r, kReason) && DosPathsOfTheRun().count(r[1]) == 1;
    j.Check(named && r[2] == std::string(std::strerror(ErrnoNamed(fault.error))),
            "standard error does not name the path and the host's reason: " + Judge::Show(run.err) + " after " +
                what);
    return v;
  }
  j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " at exit code " + std::to_string(code));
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
    j.Check(j.Unchanged(), std::string("files changed before \"") + h.message + "\" after " + what);
    return v;
  }
  v.outcome = "failure ignored";
  // A failed write, or a failed flush or close of a file written, may have
  // lost text: it is never passed over in silence; nor is the close of a
  // text file read, a checked use.
  const std::vector<std::size_t> text_closes = TextFileCloses(kind, counting);
  const bool must_stop = failed->family == "write" || failed->family == "fsync" ||
                         (failed->family == "close" && failed->mode != "r" && failed->mode != "path") ||
                         std::find(text_closes.begin(), text_closes.end(), global) != text_closes.end();
  j.Check(!must_stop, "a failed " + failed->family + " passed over in silence: " + what);
  j.Check(j.Complete(failed, in_cleanup), "exit code 0 without the complete result after " + what);
  return v;
}

Verdict JudgeCleanRun(Kind kind, const RunResult& run) {
  Verdict v;
  Judge j(kind, run, v);
  v.outcome = "complete";
  j.Check(run.exit_code == 0, "the run without a fault did not end with exit code 0");
  j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " in a run without a fault");
  j.Check(run.terminal_restored, "the terminal's settings were not restored");
  j.Check(j.Complete(nullptr, false), "a run without a fault did not give the complete result");
  return v;
}

Verdict JudgeTerminalFault(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault) {
  Verdict v;
  Judge j(kind, run, v);
  const HostCall* failed = nullptr;
  for (const HostCall& c : run.process_calls) {
    if (c.action != "-") {
      failed = &c;
      break;
    }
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
  if (fault.family != "tcsetattr" || fault.n != settings)
    j.Check(run.terminal_restored, "the terminal's settings were not restored after " + what);
  j.HostFilesKept();

  const int code = *run.exit_code;
  if (code == 160 || code == 161) {
    // A failed console operation: the terminal's calls write (160) and read (161).
    v.outcome = "console failure";
    static const std::regex kMessage("Runtime error (16[01]) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n");
    std::smatch m;
    j.Check(std::regex_match(run.out, m, kMessage) && std::stoi(m[1]) == code,
            "standard output is not the one runtime-error line: " + Judge::Show(run.out) + " after " + what);
    j.Check(run.err == "kmsetup: /dev/tty: " + std::string(std::strerror(ErrnoNamed(fault.error))) + "\n",
            "standard error does not name the terminal and the host's reason: " + Judge::Show(run.err) +
                " after " + what);
    return v;
  }
  j.Check(run.out.empty(), "standard output " + Judge::Show(run.out) + " at exit code " + std::to_string(code));
  if (code == 1) {
    v.outcome = "refused at start";
    j.Check(run.err.rfind("kmsetup: ", 0) == 0 && j.Unchanged() && run.calls_before_step.empty(),
            "exit code 1 after " + what + ": " + run.err);
    return v;
  }
  v.outcome = "failure harmless";
  j.Check(code == 0, "exit code " + std::to_string(code) + " after " + what);
  j.Check(j.Complete(nullptr, false), "exit code 0 without the complete result after " + what);
  return v;
}

Verdict JudgeKilledRun(Kind kind, const RunResult& counting, const RunResult& run, const Fault& fault) {
  Verdict v;
  Judge j(kind, run, v);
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
