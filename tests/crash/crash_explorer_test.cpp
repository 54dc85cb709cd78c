// A whole install, an install over an earlier one, and a whole uninstall of
// the real binary (the normal build, and a static one where one is given),
// recorded at the kernel boundary with strace; then every disk state a
// power cut could leave at any moment of the run is built under each
// persistence model (see crash_model.h) and checked: the list is the whole
// old or the whole new one, the news keeps its old bytes, the list never
// names the module without its whole configuration, the host's files keep
// their owner and mode, and what the sysop was told is done is on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crash/crash_model.h"
#include "crash/dialogue.h"
#include "crash/strace_record.h"
#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCap = 1 << 16;  // states per crash point and prefix of ordered operations

const char* const kList = "LORD/3RDPARTY.DAT";
const char* const kNews = "LORD/LOGNOW.TXT";
const char* const kConfig = "LORD/KELMOOR/KELMOOR.CFG";
const char* const kInstaller = "LORD/KELMOOR/KMSETUP.EXE";
const char* const kModuleDir = "LORD/KELMOOR";
const std::vector<std::string> kHostFiles = {kList, kNews};
const std::vector<std::string> kModuleFiles = {"LORD/KELMOOR/BARPLYR.DAT", "LORD/KELMOOR/KELMOOR.DOC",
                                               "LORD/KELMOOR/KELMOOR.EXE", kConfig, "LORD/KELMOOR/LOCCHAT.TXT"};

const std::string kEntryLine = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kNewConfig = ConfigText("C:\\LORD", "Sysop", "Tester");

// The host's files get an owner, group and modes of their own (another
// owner where the test may hand one out), so that a copy that lost them
// shows.
constexpr std::uint32_t kListMode = 0640, kNewsMode = 0660;
constexpr std::int64_t kHostUid = 4242, kHostGid = 4343;

// ---- the runs ----

enum class Run { Install, Reinstall, Uninstall };
enum class Ending { CrLf, CtrlZ };
enum class Binary { Normal, Static };

struct Variant {
  Run run;
  Ending ending;
  Binary binary;
  crash::Model model;
};

std::string NameOf(const Variant& v) {
  const char* run = v.run == Run::Install ? "install" : v.run == Run::Reinstall ? "reinstall" : "uninstall";
  return std::string(run) + (v.ending == Ending::CrLf ? "_crlf" : "_ctrlz") +
         (v.binary == Binary::Normal ? "_normal_" : "_static_") + crash::NameOf(v.model);
}
void PrintTo(const Variant& v, std::ostream* os) { *os << NameOf(v); }

std::vector<Variant> Variants(std::vector<Run> runs) {
  std::vector<Variant> all;
  for (Run r : runs)
    for (Ending e : {Ending::CrLf, Ending::CtrlZ})
      for (Binary b : {Binary::Normal, Binary::Static})
        for (crash::Model m : {crash::Model::Weak, crash::Model::Ext4}) all.push_back({r, e, b, m});
  return all;
}

// The host folder before the run, and what the run leaves when it is done.
struct Scenario {
  bool uninstall = false;
  std::string list_before, news_before;
  std::optional<std::string> config_before;
  std::vector<std::string> lists_after;  // the whole new list (either, where two forms are right)
  std::string news_after;
  std::optional<std::string> config_after;
};

// Host files that end with a line end, or with an end-of-file mark after
// it as DOS editors leave them; an append goes over the mark.
Scenario ScenarioOf(const Variant& v) {
  const std::string list = kSampleList, news = kSampleNews, ann = kAnnouncementText;
  const std::string mark = v.ending == Ending::CtrlZ ? "\x1a" : "";
  const std::string old_config = ConfigText("C:\\LORD", "Old", "Name", "Old BBS", "PCB15");
  switch (v.run) {
    case Run::Install:
      return {false, list + mark, news + mark, std::nullopt, {list + kEntry}, news + ann, kNewConfig};
    case Run::Reinstall:
      return {false,     list + kEntry + mark,         news + ann + mark, old_config,
              {list + kEntry + kEntry}, news + ann + ann, kNewConfig};
    case Run::Uninstall: {
      const std::size_t second = list.find("C:\\LORD\\SALTMRSH");
      const std::string listed = list.substr(0, second) + kEntry + list.substr(second);
      // The lines after the entry's removal; a mark at the end may stay.
      std::vector<std::string> after = {list};
      if (!mark.empty()) after.push_back(list + mark);
      return {true, listed + mark, news + mark, kNewConfig, after, news + mark, std::nullopt};
    }
  }
  return {};
}

// Whether the ELF file at `path` asks for no program interpreter: linked
// with everything in.
bool LinkedStatically(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(64, '\0');
  if (!in.read(head.data(), 64) || head.compare(0, 4, "\x7f" "ELF") != 0) return false;
  const bool wide = head[4] == 2;
  auto number = [&](const std::string& b, std::size_t at, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t i = size; i > 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i - 1]);
    return v;
  };
  const std::uint64_t phoff = wide ? number(head, 32, 8) : number(head, 28, 4);
  const std::uint64_t phentsize = number(head, wide ? 54 : 42, 2), phnum = number(head, wide ? 56 : 44, 2);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    std::string entry(phentsize, '\0');
    in.seekg(static_cast<std::streamoff>(phoff + i * phentsize));
    if (!in.read(entry.data(), static_cast<std::streamsize>(phentsize))) return false;
    if (number(entry, 0, 4) == 3) return false;  // PT_INTERP
  }
  return true;
}

// The static binary to record: $KM_CRASH_STATIC_BINARY (a build with
// -DKMSETUP_STATIC=ON, or a release binary of this machine's architecture).
std::optional<fs::path> StaticBinary() {
  const char* given = std::getenv("KM_CRASH_STATIC_BINARY");
  if (given == nullptr || *given == '\0') return std::nullopt;
  return fs::path(given);
}

struct Recorded {
  std::optional<int> exit_code;
  std::string out, screen;
  crash::Snapshot before;
  crash::Record record;
  std::optional<std::size_t> ops_at_more;  // recorded before the MORE pause was shown
  crash::Disk replayed, on_disk;
  std::map<std::string, crash::Meta> host_meta;  // the host files' owner and mode before the run
};

Recorded RecordRun(const Scenario& sc, const fs::path& program) {
  TempDir tmp;
  const fs::path drive = tmp.path() / "C";
  const HostFolder host = MakeHostFolder(drive);
  fs::copy_file(program, host.installer, fs::copy_options::overwrite_existing);
  WriteBytes(host.lord / "3RDPARTY.DAT", sc.list_before);
  WriteBytes(host.lord / "LOGNOW.TXT", sc.news_before);
  if (sc.config_before) WriteBytes(host.module / "KELMOOR.CFG", *sc.config_before);
  const bool root_user = geteuid() == 0;
  for (const auto& [name, mode] : {std::pair{"3RDPARTY.DAT", kListMode}, std::pair{"LOGNOW.TXT", kNewsMode}}) {
    const fs::path p = host.lord / name;
    if (root_user && chown(p.c_str(), kHostUid, kHostGid) != 0) ADD_FAILURE() << "chown " << p;
    if (chmod(p.c_str(), mode) != 0) ADD_FAILURE() << "chmod " << p;
  }
  const fs::path root = fs::canonical(drive);
  const fs::path log = tmp.path() / "strace.log";

  Recorded r;
  r.before = crash::TakeSnapshot(root);
  for (const std::string& name : kHostFiles) r.host_meta[name] = r.before.meta.at(r.before.files.at(name));
  const mode_t mask = umask(0);
  umask(mask);
  const crash::Process start{fs::canonical(host.module), static_cast<std::int64_t>(geteuid()),
                             static_cast<std::int64_t>(getegid()), static_cast<std::uint32_t>(mask)};
  RunOptions options;
  const std::vector<std::string> words = crash::StraceWords(log);
  options.program = words[0];
  options.args.assign(words.begin() + 1, words.end());
  options.args.insert(options.args.end(), {"--", host.installer.string()});
  options.cwd = host.module;
  options.drives = {{'C', drive}};
  // The leak check of a sanitizer build cannot run under a tracer.
  options.env = {"ASAN_OPTIONS=detect_leaks=0"};
  {
    Session s(options);
    const std::vector<crash::Step> steps = sc.uninstall ? crash::UninstallDialogue() : crash::InstallDialogue();
    const std::size_t typed = crash::PlayDialogue(s, steps);
    EXPECT_EQ(typed, steps.size()) << "the dialogue stopped: " << s.Screen();
    r.exit_code = s.WaitExit(15000);
    r.out = s.Stdout();
    r.screen = s.Screen();
  }
  r.record = crash::ParseStrace(ReadBytes(log).value_or(""), root, r.before, start);
  // The pause's word comes in a colour of its own, between the brackets'.
  r.ops_at_more = r.record.OpsBefore("MORE");
  r.replayed = crash::ReplayAll(r.before, r.record.ops);
  r.on_disk = crash::ReadDisk(root);
  return r;
}

// ---- the checks ----

std::string BaseOf(const std::string& old) {
  return !old.empty() && old.back() == '\x1a' ? old.substr(0, old.size() - 1) : old;
}

bool OneOf(const std::optional<std::string>& now, const std::vector<std::string>& wanted) {
  return now && std::find(wanted.begin(), wanted.end(), *now) != wanted.end();
}

// The old news, or its bytes (less an end-of-file mark) and then a
// beginning of the announcement, where each byte of it not yet on the disk
// may read as a zero, or as the old byte still there (the cut mark).
bool NewsAppended(const std::optional<std::string>& now, const std::string& old, const std::string& after) {
  if (!now) return false;
  if (*now == old) return true;
  const std::string base = BaseOf(old);
  if (now->size() < base.size() || now->size() > after.size() || now->compare(0, base.size(), base) != 0)
    return false;
  for (std::size_t i = base.size(); i < now->size(); ++i) {
    const char c = (*now)[i];
    if (c != after[i] && c != '\0' && !(i < old.size() && c == old[i])) return false;
  }
  return true;
}

// A line of the list, the last one with or without its line end, is the entry line.
bool ListsTheModule(const std::optional<std::string>& list) {
  if (!list) return false;
  std::size_t start = 0;
  while (start < list->size()) {
    std::size_t end = list->find("\r\n", start);
    if (end == std::string::npos) end = list->size();
    if (list->compare(start, end - start, kEntryLine) == 0) return true;
    start = end + 2;
  }
  return false;
}

struct Facts {
  const Scenario& sc;
  const Recorded& run;
  const crash::CrashState& state;
  bool after_more;  // the crash came after the MORE pause was shown
  bool after_end;   // the crash came after the program's last operation
};

struct Check {
  const char* id;
  const char* claim;
  std::function<bool(const Facts&)> holds;
};

bool ListWhole(const Facts& f) {
  const auto list = f.state.File(kList);
  return list == f.sc.list_before || OneOf(list, f.sc.lists_after);
}

bool ConfigWholeWhileListed(const Facts& f) {
  const auto config = f.state.File(kConfig);
  return !ListsTheModule(f.state.File(kList)) || config == f.sc.config_after ||
         (f.sc.config_before && config == f.sc.config_before);
}

std::vector<Check> InstallChecks() {
  return {
      {"list-whole", "3RDPARTY.DAT is the whole old or the whole new list", ListWhole},
      {"news-appended", "LOGNOW.TXT keeps its old bytes followed by a beginning of the announcement",
       [](const Facts& f) { return NewsAppended(f.state.File(kNews), f.sc.news_before, f.sc.news_after); }},
      {"config-whole-while-listed", "the list names the module only while KELMOOR.CFG is whole (all 8 lines)",
       ConfigWholeWhileListed},
      {"entry-before-announcement", "the announcement begins only once the whole entry is in the list",
       [](const Facts& f) {
         const auto news = f.state.File(kNews);
         const bool begun = news != f.sc.news_before && news != BaseOf(f.sc.news_before);
         return !begun || OneOf(f.state.File(kList), f.sc.lists_after);
       }},
      {"done-is-durable", "from the MORE pause on, KELMOOR.CFG, the entry and the announcement are whole",
       [](const Facts& f) {
         return !f.after_more || (f.state.File(kConfig) == f.sc.config_after &&
                                  OneOf(f.state.File(kList), f.sc.lists_after) &&
                                  f.state.File(kNews) == f.sc.news_after);
       }},
  };
}

std::vector<Check> UninstallChecks() {
  auto some_file_gone = [](const crash::CrashState& s) {
    for (const std::string& name : kModuleFiles)
      if (!s.Has(name)) return true;
    return false;
  };
  return {
      {"list-whole", "3RDPARTY.DAT is the whole old or the whole new list", ListWhole},
      {"news-untouched", "LOGNOW.TXT keeps its bytes",
       [](const Facts& f) { return f.state.File(kNews) == f.sc.news_before; }},
      {"config-whole-while-listed", "the list names the module only while KELMOOR.CFG is whole (all 8 lines)",
       ConfigWholeWhileListed},
      {"list-before-deletions", "a module file is gone only once the list no longer names the module",
       [some_file_gone](const Facts& f) {
         return !some_file_gone(f.state) || OneOf(f.state.File(kList), f.sc.lists_after);
       }},
      {"done-is-durable", "from the MORE pause on, the new list and none of the module files",
       [](const Facts& f) {
         if (!f.after_more) return true;
         for (const std::string& name : kModuleFiles)
           if (f.state.Has(name)) return false;
         return OneOf(f.state.File(kList), f.sc.lists_after);
       }},
      {"end-is-durable", "once the program has ended, KMSETUP.EXE and the module folder are gone",
       [](const Facts& f) {
         return !f.after_end || (!f.state.Has(kInstaller) && f.state.dirs.count(kModuleDir) == 0);
       }},
  };
}

std::vector<Check> OwnerAndModeChecks() {
  return {{"owner-and-mode", "3RDPARTY.DAT and LOGNOW.TXT keep their owner, group and mode", [](const Facts& f) {
             for (const std::string& name : kHostFiles)
               if (f.state.MetaOf(name) != f.run.host_meta.at(name)) return false;
             return true;
           }}};
}

std::string Show(const std::optional<std::string>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  if (!bytes) return "(absent)";
  std::string shown = "\"";
  for (unsigned char c : *bytes) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n";
    else if (c < 32) shown += std::string("\\x") + kDigits[c >> 4] + kDigits[c & 15];
    else shown += static_cast<char>(c);
  }
  return shown + "\"";
}

std::string ShowState(const crash::CrashState& s) {
  auto meta = [&](const std::string& name) {
    const auto m = s.MetaOf(name);
    return m ? " (" + crash::Show(*m) + ")" : std::string();
  };
  return "3RDPARTY.DAT " + Show(s.File(kList)) + meta(kList) + ", LOGNOW.TXT " + Show(s.File(kNews)) + meta(kNews) +
         ", KELMOOR.CFG " + Show(s.File(kConfig));
}

// The states that broke a check, counted by the crash point they follow.
struct Failures {
  std::size_t count = 0;
  std::map<std::size_t, std::pair<std::size_t, std::string>> by_point;  // point -> (states, the first of them)
};

void Explore(const Variant& v, const std::vector<Check>& checks) {
  if (!KmsetupRunner().empty()) GTEST_SKIP() << "traces the program's calls, not those of $KM_E2E_RUNNER";
  ASSERT_TRUE(fs::exists(crash::kStrace)) << "needs strace (tools/deps.sh strace)";
  fs::path program = KmsetupBinary();
  if (v.binary == Binary::Static) {
    const std::optional<fs::path> given = StaticBinary();
    if (!given)
      GTEST_SKIP() << "skipped: no static binary given (KM_CRASH_STATIC_BINARY=<kmsetup built with "
                      "-DKMSETUP_STATIC=ON>)";
    ASSERT_TRUE(LinkedStatically(*given)) << *given << " asks for a program interpreter: not a static binary";
    program = *given;
  }
  const Scenario sc = ScenarioOf(v);
  const Recorded run = RecordRun(sc, program);

  // A complete run, and a record that rebuilds every change it made.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.screen;
  ASSERT_TRUE(run.out.empty()) << run.out;
  auto on_disk = [&](const std::string& name) -> std::optional<std::string> {
    auto it = run.on_disk.files.find(name);
    return it == run.on_disk.files.end() ? std::nullopt : std::optional(it->second);
  };
  EXPECT_TRUE(OneOf(on_disk(kList), sc.lists_after)) << Show(on_disk(kList));
  EXPECT_EQ(on_disk(kNews), sc.news_after);
  EXPECT_EQ(on_disk(kConfig), sc.config_after);
  for (const std::string& name : kHostFiles) {
    ASSERT_TRUE(run.on_disk.meta.count(name)) << name << " is gone";
    EXPECT_EQ(run.on_disk.meta.at(name), run.host_meta.at(name)) << name << " lost its owner or mode in the run";
  }
  ASSERT_EQ(run.replayed.dirs, run.on_disk.dirs) << "the record misses a directory operation";
  ASSERT_EQ(run.replayed.files.size(), run.on_disk.files.size()) << "the record misses a file operation";
  for (const auto& [name, bytes] : run.on_disk.files) {
    auto it = run.replayed.files.find(name);
    ASSERT_TRUE(it != run.replayed.files.end() && it->second == bytes)
        << "the record does not rebuild " << name << ": " << Show(bytes);
    ASSERT_EQ(run.replayed.meta.at(name), run.on_disk.meta.at(name))
        << "the record does not rebuild the owner and mode of " << name;
  }
  ASSERT_TRUE(run.ops_at_more.has_value()) << "the record shows no MORE pause";

  const std::vector<crash::Op>& ops = run.record.ops;
  const std::vector<std::string> described = crash::DescribeAll(ops);
  std::size_t dir_ops = 0, data_ops = 0, owner_ops = 0, flushes = 0;
  for (const crash::Op& op : ops) {
    if (crash::IsDirectoryOp(op)) ++dir_ops;
    if (op.kind == crash::Op::Write || op.kind == crash::Op::Truncate) ++data_ops;
    if (crash::IsOwnerOrModeOp(op)) ++owner_ops;
    if (op.kind == crash::Op::Fsync || op.kind == crash::Op::FsyncDir || op.kind == crash::Op::Sync) ++flushes;
  }

  std::vector<Failures> failures(checks.size());
  const crash::Exploration x = crash::Explore(
      run.before, ops, {kList, kNews, kConfig}, v.model, kCap, [&](std::size_t point, const crash::CrashState& state) {
        const Facts facts{sc, run, state, point >= *run.ops_at_more, point == ops.size()};
        for (std::size_t i = 0; i < checks.size(); ++i) {
          if (checks[i].holds(facts)) continue;
          ++failures[i].count;
          auto [at, fresh] = failures[i].by_point.try_emplace(point, 0, ShowState(state));
          ++at->second.first;
        }
      });

  auto crash_at = [&](std::size_t point) {
    return point == 0 ? std::string("before the first operation")
                      : "after operation " + std::to_string(point) + " (" + described[point - 1] + ")";
  };
  std::ostringstream report;
  report << "crash explorer " << NameOf(v) << ": " << ops.size() << " operations recorded (" << dir_ops
         << " on directories, " << data_ops << " writes and truncations, " << owner_ops << " owner and mode changes, "
         << flushes << " flushes), " << x.crash_points << " crash points, " << x.states << " crash states checked ("
         << x.distinct << " distinct), " << x.capped_points << " over the cap of " << kCap << "\n";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    report << "  " << i + 1 << " " << described[i] << "\n";
    if (i + 1 == *run.ops_at_more) report << "  -- the MORE pause is shown\n";
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    report << "  " << checks[i].id << ": ";
    if (failures[i].count == 0) {
      report << "held on every state\n";
      continue;
    }
    report << "FAILED on " << failures[i].count << " of " << x.states << " states\n";
    std::ostringstream first;
    for (const auto& [point, seen] : failures[i].by_point) {
      report << "    " << seen.first << " crashing " << crash_at(point) << ", e.g. " << seen.second << "\n";
      if (first.str().empty()) first << "crash " << crash_at(point) << ": " << seen.second;
    }
    ADD_FAILURE() << NameOf(v) << ": " << checks[i].claim << " fails on " << failures[i].count << " of " << x.states
                  << " states; first: " << first.str();
  }
  std::cout << report.str();
  ::testing::Test::RecordProperty("operations", static_cast<int>(ops.size()));
  ::testing::Test::RecordProperty("crash_points", static_cast<int>(x.crash_points));
  ::testing::Test::RecordProperty("crash_states", static_cast<int>(x.states));
}

std::string TestName(const ::testing::TestParamInfo<Variant>& info) { return NameOf(info.param); }

// The install and the install over an earlier one: the list is replaced
// whole, never left with part of the entry.
class InstallReplacesTheListWhole : public ::testing::TestWithParam<Variant> {};
TEST_P(InstallReplacesTheListWhole, EveryCrashState) { Explore(GetParam(), InstallChecks()); }
INSTANTIATE_TEST_SUITE_P(CrashExplorer, InstallReplacesTheListWhole,
                         ::testing::ValuesIn(Variants({Run::Install, Run::Reinstall})), TestName);

class UninstallReplacesTheListWhole : public ::testing::TestWithParam<Variant> {};
TEST_P(UninstallReplacesTheListWhole, EveryCrashState) { Explore(GetParam(), UninstallChecks()); }
INSTANTIATE_TEST_SUITE_P(CrashExplorer, UninstallReplacesTheListWhole, ::testing::ValuesIn(Variants({Run::Uninstall})),
                         TestName);

// Every run: the host's files come back from any crash with the owner,
// group and mode they had.
class HostFilesKeepTheirOwnerAndMode : public ::testing::TestWithParam<Variant> {};
TEST_P(HostFilesKeepTheirOwnerAndMode, EveryCrashState) { Explore(GetParam(), OwnerAndModeChecks()); }
INSTANTIATE_TEST_SUITE_P(CrashExplorer, HostFilesKeepTheirOwnerAndMode,
                         ::testing::ValuesIn(Variants({Run::Install, Run::Reinstall, Run::Uninstall})), TestName);

}  // namespace
