// Every call of every entry of the seam (its list, host_calls.def), failed
// in turn with each host error it can meet, in every run the sweeps make: a
// whole install and a whole uninstall in the terminal and from the command
// line, an install broken off and one crashed. Each run must end as the
// host-error table and the checked and unchecked uses say, and never at the
// cost of the host's files. An entry no run uses fails its sweep: it has
// no place in the seam. Each entry's runs are dealt out to a few test cases,
// so that ctest runs the large sweeps side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <tuple>

#include "fault/sweep.h"

namespace {

constexpr int kShares = 3;

class SeamSweep : public ::testing::TestWithParam<std::tuple<SeamEntry, int>> {};

TEST_P(SeamSweep, EveryCallFailed) {
  const auto [entry, share] = GetParam();
  long used = 0, dealt = 0;
  for (const Scenario& scenario : SweptScenarios()) {
    const RunResult counting = CountingRun(scenario);
    const Verdict clean = JudgeCleanRun(scenario, counting);
    ASSERT_TRUE(clean.problems.empty()) << ScenarioName(scenario) << ": " << ::testing::PrintToString(clean.problems);
    for (const std::string& family : FamiliesOf(entry)) {
      const bool on_files = IsFileFamily(family);
      if (on_files && !SweepsFiles(scenario)) continue;
      long calls = 0;
      for (const HostCall& c : on_files ? counting.calls : counting.process_calls) calls += c.family == family;
      used += calls;
      if (calls == 0 || NeverFails(entry.name)) continue;
      if (ErrorsFor(family).empty()) {
        ADD_FAILURE() << family << " (" << calls << " calls in the " << ScenarioName(scenario)
                      << ") has no host error to fail it with";
        continue;
      }
      Tally tally;
      for (long n = 1; n <= calls; ++n) {
        for (const std::string& error : ErrorsFor(family)) {
          if (dealt++ % kShares != share) continue;
          const Fault fault{family, n, error, false};
          const RunResult run = RunScenario(scenario, fault);
          const Verdict v = on_files ? JudgeFailedCall(scenario, counting, run, fault)
                                     : JudgeTerminalFault(scenario, counting, run, fault);
          tally.Add(v);
          for (const std::string& problem : v.problems) ADD_FAILURE() << ScenarioName(scenario) << ": " << problem;
        }
      }
      std::cout << "sweep of " << entry.name << " (share " << share + 1 << "/" << kShares << "), "
                << ScenarioName(scenario) << ", " << family << ": " << calls << " calls, " << tally.Summary() << "\n";
    }
  }
  RecordProperty("calls", static_cast<int>(used));
  if (NeverFails(entry.name)) {
    std::cout << "sweep of " << entry.name << ": " << used << " calls, none of which a host can fail\n";
    EXPECT_GT(used, 0) << entry.name << " is in the seam, but no run uses it";
    return;
  }
  // Every share sees it: a sweep that fails no call fails whole.
  EXPECT_GT(dealt, 0) << "the sweep of " << entry.name
                      << " failed no call: no run uses it, so it has no place in the seam";
}

INSTANTIATE_TEST_SUITE_P(Seam, SeamSweep,
                         ::testing::Combine(::testing::ValuesIn(SeamEntries()), ::testing::Range(0, kShares)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" + std::to_string(std::get<1>(info.param) + 1);
                         });

// Every call a run logs is one of the seam's entries, on files or on the
// terminal, with host errors to fail it unless no host can; and a run uses
// calls of many kinds.
class SweepCoverage : public ::testing::TestWithParam<Scenario> {};

TEST_P(SweepCoverage, EveryCallTheRunMakesCanBeFailed) {
  const Scenario scenario = GetParam();
  const RunResult counting = CountingRun(scenario);
  std::map<std::string, long> used;
  for (const HostCall& c : counting.calls) ++used[c.family];
  for (const HostCall& c : counting.process_calls) ++used[c.family];
  for (const auto& [family, count] : used) {
    const std::string name = family.starts_with("tty_") ? family.substr(4) : family;
    const auto& entries = SeamEntries();
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const SeamEntry& e) {
      return e.name == name && (family == name || e.on_files);
    });
    EXPECT_TRUE(known) << family << " (" << count << " calls) is no entry of the seam";
    if (!NeverFails(name)) {
      EXPECT_FALSE(ErrorsFor(family).empty()) << family << " has no host error to fail it with";
    }
    std::cout << ScenarioName(scenario) << " uses " << family << " " << count << "x\n";
  }
  if (SweepsFiles(scenario)) {
    EXPECT_GE(counting.calls.size(), 30u) << "suspiciously few calls on files";
  }
  EXPECT_GE(counting.process_calls.size(), 5u) << "suspiciously few calls on the terminal and of the process";
}

// Every call of a whole run interrupted once by a signal: the run ends
// exactly as without the interruptions.
TEST_P(SweepCoverage, EveryCallInterruptedOnceChangesNothing) {
  const Scenario scenario = GetParam();
  const RunResult plain = RunScenario(scenario, Fault{});
  Fault interrupted;
  interrupted.eintr = true;
  const RunResult run = RunScenario(scenario, interrupted);
  ASSERT_TRUE(run.exit_code.has_value());
  EXPECT_EQ(run.exit_code, plain.exit_code);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_EQ(run.screen, plain.screen);
  EXPECT_EQ(run.files, plain.files);
  EXPECT_EQ(run.module_dir, plain.module_dir);
  EXPECT_EQ(run.terminal_restored, plain.terminal_restored);
  std::vector<std::string> made, expected;
  for (const HostCall& c : run.calls) made.push_back(c.family + " " + c.detail);
  for (const HostCall& c : plain.calls) expected.push_back(c.family + " " + c.detail);
  EXPECT_EQ(made, expected);
  std::cout << "EINTR run " << ScenarioName(scenario) << ": " << run.calls.size() << " calls, each interrupted once\n";
}

INSTANTIATE_TEST_SUITE_P(All, SweepCoverage, ::testing::ValuesIn(SweptScenarios()), [](const auto& info) {
  std::string name = ScenarioName(info.param);
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
});

}  // namespace
