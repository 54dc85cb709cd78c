// A whole install, an install over an earlier one, and a whole uninstall of
// the real binary, their file operations recorded; then every disk state a
// power cut could leave at any moment of the run (see crash_model.h) is
// built and checked: the host's files keep their old bytes, the list never
// names the module without its whole configuration, and what the sysop was
// told is done is on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crash/crash_model.h"
#include "crash/dialogue.h"
#include "e2e/harness.h"
#include "e2e/host_folder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCap = 1 << 16;  // states per crash point and directory prefix

const char* const kList = "LORD/3RDPARTY.DAT";
const char* const kNews = "LORD/LOGNOW.TXT";
const char* const kConfig = "LORD/KELMOOR/KELMOOR.CFG";
const std::vector<std::string> kModuleFiles = {"LORD/KELMOOR/BARPLYR.DAT", "LORD/KELMOOR/KELMOOR.DOC",
                                               "LORD/KELMOOR/KELMOOR.EXE", kConfig, "LORD/KELMOOR/LOCCHAT.TXT"};

const std::string kEntryLine = "C:\\LORD\\KELMOOR\\KELMOOR.EXE *";
const std::string kEntry = IgmEntryText("C:\\LORD");
const std::string kNewConfig = ConfigText("C:\\LORD", "Sysop", "Tester");

// The host folder before the run, and what the run leaves when it is done.
struct Scenario {
  const char* name;
  bool uninstall;
  std::string list_before, news_before;
  std::optional<std::string> config_before;
  std::string list_after, news_after;
  std::optional<std::string> config_after;
};
void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

// Both news files end with an end-of-file mark, as DOS editors leave them,
// so the cut of the mark is among the operations.
std::vector<Scenario> Scenarios() {
  const std::string list = kSampleList;
  const std::string news = kSampleNews;
  const std::string ann = kAnnouncementText;
  const std::size_t second = list.find("C:\\LORD\\SALTMRSH");
  const std::string listed = list.substr(0, second) + kEntry + list.substr(second);
  const std::string old_config = ConfigText("C:\\LORD", "Old", "Name", "Old BBS", "PCB15");
  return {
      {"install", false, list, news + "\x1a", std::nullopt, list + kEntry, news + ann, kNewConfig},
      {"reinstall", false, list + kEntry, news + ann + "\x1a", old_config, list + kEntry + kEntry, news + ann + ann,
       kNewConfig},
      {"uninstall", true, listed, news, kNewConfig, list, news, std::nullopt},
  };
}

// ---- the recorded run ----

struct Recorded {
  std::optional<int> exit_code;
  std::string out, screen;
  crash::Snapshot before;
  std::vector<crash::Op> ops;
  std::size_t ops_at_more = 0;  // recorded before the MORE pause was shown
  crash::Disk replayed, on_disk;
};

std::size_t CountLines(const fs::path& log) {
  const std::string text = ReadBytes(log).value_or("");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

Recorded RecordRun(const Scenario& sc) {
  TempDir tmp;
  const fs::path drive = tmp.path() / "C";
  const HostFolder host = MakeHostFolder(drive);
  WriteBytes(host.lord / "3RDPARTY.DAT", sc.list_before);
  WriteBytes(host.lord / "LOGNOW.TXT", sc.news_before);
  if (sc.config_before) WriteBytes(host.module / "KELMOOR.CFG", *sc.config_before);
  const fs::path root = fs::canonical(drive);
  const fs::path log = tmp.path() / "record.log";

  Recorded r;
  r.before = crash::TakeSnapshot(root);
  RunOptions options;
  options.program = host.installer;
  options.cwd = host.module;
  options.drives = {{'C', drive}};
  options.env = {std::string("LD_PRELOAD=") + KM_RECORD_LIBRARY, "KM_RECORD_ROOT=" + root.string(),
                 "KM_RECORD_LOG=" + log.string(),
                 // In the sanitizer build the library comes before the sanitizer's runtime.
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  {
    Session s(options);
    const std::vector<crash::Step> steps = sc.uninstall ? crash::UninstallDialogue() : crash::InstallDialogue();
    const std::size_t typed = crash::PlayDialogue(s, steps, [&](std::size_t step) {
      if (step + 1 == steps.size()) r.ops_at_more = CountLines(log);
    });
    EXPECT_EQ(typed, steps.size()) << "the dialogue stopped: " << s.Screen();
    r.exit_code = s.WaitExit(8000);
    r.out = s.Stdout();
    r.screen = s.Screen();
  }
  r.ops = crash::ParseLog(ReadBytes(log).value_or(""), root);
  r.replayed = crash::ReplayAll(r.before, r.ops);
  r.on_disk = crash::ReadDisk(root);
  return r;
}

// ---- the checks ----

std::string BaseOf(const std::string& old) {
  return !old.empty() && old.back() == '\x1a' ? old.substr(0, old.size() - 1) : old;
}

// The old bytes, or the old bytes (less an end-of-file mark) and then a
// beginning of what the run appends.
bool OldThenPrefix(const std::optional<std::string>& now, const std::string& old, const std::string& after) {
  if (!now) return false;
  if (*now == old) return true;
  const std::string base = BaseOf(old);
  return now->size() >= base.size() && now->size() <= after.size() && after.compare(0, now->size(), *now) == 0 &&
         now->compare(0, base.size(), base) == 0;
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
  const crash::CrashState& state;
  bool after_more;  // the crash came after the MORE pause was shown
};

struct Check {
  const char* id;
  const char* claim;
  std::function<bool(const Facts&)> holds;
};

std::vector<Check> InstallChecks() {
  return {
      {"host-bytes", "3RDPARTY.DAT and LOGNOW.TXT keep their old bytes followed by a beginning of the new record",
       [](const Facts& f) {
         return OldThenPrefix(f.state.File(kList), f.sc.list_before, f.sc.list_after) &&
                OldThenPrefix(f.state.File(kNews), f.sc.news_before, f.sc.news_after);
       }},
      {"config-before-entry", "the list names the module only while KELMOOR.CFG is whole (all 8 lines)",
       [](const Facts& f) {
         const auto config = f.state.File(kConfig);
         return !ListsTheModule(f.state.File(kList)) || config == f.sc.config_after ||
                (f.sc.config_before && config == f.sc.config_before);
       }},
      {"entry-before-announcement", "the announcement begins only once the whole entry is in the list",
       [](const Facts& f) {
         const auto news = f.state.File(kNews);
         const bool begun = news != f.sc.news_before && news != BaseOf(f.sc.news_before);
         return !begun || f.state.File(kList) == f.sc.list_after;
       }},
      {"done-is-durable", "from the MORE pause on, KELMOOR.CFG, the entry and the announcement are whole",
       [](const Facts& f) {
         return !f.after_more || (f.state.File(kConfig) == f.sc.config_after &&
                                  f.state.File(kList) == f.sc.list_after && f.state.File(kNews) == f.sc.news_after);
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
      {"list-whole", "3RDPARTY.DAT is the whole old or the whole new list",
       [](const Facts& f) {
         const auto list = f.state.File(kList);
         return list == f.sc.list_before || list == f.sc.list_after;
       }},
      {"list-before-deletions", "a module file is gone only once the list no longer names the module",
       [some_file_gone](const Facts& f) { return !some_file_gone(f.state) || f.state.File(kList) == f.sc.list_after; }},
      {"done-is-durable", "from the MORE pause on, the new list and none of the module files",
       [](const Facts& f) {
         if (!f.after_more) return true;
         for (const std::string& name : kModuleFiles)
           if (f.state.Has(name)) return false;
         return f.state.File(kList) == f.sc.list_after;
       }},
  };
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

struct Failures {
  std::size_t count = 0;
  std::string first;  // the first state that broke the check
};

class CrashExplorer : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashExplorer, EveryCrashStateKeepsTheHostConsistent) {
  const Scenario& sc = GetParam();
  const Recorded run = RecordRun(sc);

  // A complete run, and a record that holds every change it made.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.screen;
  ASSERT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ(run.on_disk.files.at(kList), sc.list_after);
  EXPECT_EQ(run.on_disk.files.at(kNews), sc.news_after);
  EXPECT_EQ(run.on_disk.files.count(kConfig) ? std::optional(run.on_disk.files.at(kConfig)) : std::nullopt,
            sc.config_after);
  ASSERT_EQ(run.replayed.dirs, run.on_disk.dirs) << "the record misses a directory operation";
  ASSERT_EQ(run.replayed.files.size(), run.on_disk.files.size()) << "the record misses a file operation";
  for (const auto& [name, bytes] : run.on_disk.files) {
    auto it = run.replayed.files.find(name);
    ASSERT_TRUE(it != run.replayed.files.end() && it->second == bytes)
        << "the record does not rebuild " << name << ": " << Show(bytes);
  }
  ASSERT_GT(run.ops_at_more, 0u);

  const std::vector<std::string> described = crash::DescribeAll(run.ops);
  std::size_t dir_ops = 0, data_ops = 0, flushes = 0;
  for (const crash::Op& op : run.ops) {
    if (crash::IsDirectoryOp(op)) ++dir_ops;
    if (op.kind == crash::Op::Write || op.kind == crash::Op::Truncate) ++data_ops;
    if (op.kind == crash::Op::Fsync || op.kind == crash::Op::FsyncDir) ++flushes;
  }

  const std::vector<Check> checks = sc.uninstall ? UninstallChecks() : InstallChecks();
  std::vector<Failures> failures(checks.size());
  const crash::Exploration x = crash::Explore(
      run.before, run.ops, {kList, kNews, kConfig}, crash::Model::Weak, kCap, [&](std::size_t point, const crash::CrashState& state) {
        const Facts facts{sc, state, point >= run.ops_at_more};
        for (std::size_t i = 0; i < checks.size(); ++i) {
          if (checks[i].holds(facts)) continue;
          if (failures[i].count++ > 0) continue;
          std::ostringstream first;
          first << "crash " << (point == 0 ? "before the first operation"
                                           : "after operation " + std::to_string(point) + " (" +
                                                 described[point - 1] + ")")
                << ": 3RDPARTY.DAT " << Show(state.File(kList)) << ", LOGNOW.TXT " << Show(state.File(kNews))
                << ", KELMOOR.CFG " << Show(state.File(kConfig));
          failures[i].first = first.str();
        }
      });

  std::ostringstream report;
  report << "crash explorer " << sc.name << ": " << run.ops.size() << " operations recorded (" << dir_ops
         << " on directories, " << data_ops << " writes and truncations, " << flushes << " flushes), "
         << x.crash_points << " crash points, " << x.states << " crash states checked (" << x.distinct
         << " distinct), " << x.capped_points << " over the cap of " << kCap << "\n";
  for (std::size_t i = 0; i < run.ops.size(); ++i) {
    report << "  " << i + 1 << " " << described[i] << "\n";
    if (i + 1 == run.ops_at_more) report << "  -- the MORE pause is shown\n";
  }
  for (std::size_t i = 0; i < checks.size(); ++i) {
    report << "  " << checks[i].id << ": ";
    if (failures[i].count == 0) {
      report << "held on every state\n";
      continue;
    }
    report << "FAILED on " << failures[i].count << " of " << x.states << " states; first: " << failures[i].first
           << "\n";
    ADD_FAILURE() << sc.name << ": " << checks[i].claim << " fails: " << failures[i].first;
  }
  std::cout << report.str();
  RecordProperty("operations", static_cast<int>(run.ops.size()));
  RecordProperty("crash_points", static_cast<int>(x.crash_points));
  RecordProperty("crash_states", static_cast<int>(x.states));
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashExplorer, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
