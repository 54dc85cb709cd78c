// Every host call of a whole install and of a whole uninstall, failed in
// turn with each host error it can meet: the run must end as the host-error
// table and the checked and unchecked uses say, and never at the cost of
// the host's files.
#include <gtest/gtest.h>

#include <iostream>
#include <algorithm>
#include <map>
#include <tuple>

#include "fault/sweep.h"

namespace {

class FaultSweep : public ::testing::TestWithParam<std::tuple<Kind, std::string>> {};

TEST_P(FaultSweep, EveryCallFailed) {
  const auto [kind, family] = GetParam();
  const RunResult counting = RunScenario(kind, Fault{});
  const Verdict clean = JudgeCleanRun(kind, counting);
  ASSERT_TRUE(clean.problems.empty()) << ::testing::PrintToString(clean.problems);

  long calls = 0;
  for (const HostCall& c : counting.calls)
    if (c.family == family) ++calls;

  Tally tally;
  for (long n = 1; n <= calls; ++n) {
    for (const std::string& error : ErrorsFor(family)) {
      const Fault fault{family, n, error, false};
      const Verdict v = JudgeFailedCall(kind, counting, RunScenario(kind, fault), fault);
      tally.Add(v);
      for (const std::string& problem : v.problems) ADD_FAILURE() << problem;
    }
  }
  std::cout << "fault sweep " << KindName(kind) << " " << family << ": " << calls << " calls failed, "
            << tally.Summary() << "\n";
  // An entry the run does not use has nothing to fail; one it uses must
  // have every call failed (JudgeFailedCall checks each was).
  if (calls == 0) std::cout << "fault sweep " << KindName(kind) << " " << family << ": not used by the run\n";
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("runs", tally.runs);
  RecordProperty("checks", tally.checks);
}

// Every call the run makes on the terminal or of the process, failed in
// turn: the run ends, within the harness's time limit, with a defined exit
// code (the DOS number of a console failure, 1 at start, or 0 where the
// failure costs nothing), the terminal's settings back and no host file
// changed beyond what the run had got to.
class TerminalSweep : public ::testing::TestWithParam<std::tuple<Kind, std::string>> {};

TEST_P(TerminalSweep, EveryCallFailed) {
  const auto [kind, family] = GetParam();
  const RunResult counting = RunScenario(kind, Fault{});
  const Verdict clean = JudgeCleanRun(kind, counting);
  ASSERT_TRUE(clean.problems.empty()) << ::testing::PrintToString(clean.problems);

  long calls = 0;
  for (const HostCall& c : counting.process_calls)
    if (c.family == family) ++calls;

  Tally tally;
  for (long n = 1; n <= calls; ++n) {
    for (const std::string& error : ErrorsFor(family)) {
      const Fault fault{family, n, error, false};
      const Verdict v = JudgeTerminalFault(kind, counting, RunScenario(kind, fault), fault);
      tally.Add(v);
      for (const std::string& problem : v.problems) ADD_FAILURE() << problem;
    }
  }
  std::cout << "terminal sweep " << KindName(kind) << " " << family << ": " << calls << " calls failed, "
            << tally.Summary() << "\n";
  if (calls == 0) std::cout << "terminal sweep " << KindName(kind) << " " << family << ": not used by the run\n";
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("runs", tally.runs);
  RecordProperty("checks", tally.checks);
}

INSTANTIATE_TEST_SUITE_P(Install, TerminalSweep,
                         ::testing::Combine(::testing::Values(Kind::Install), ::testing::ValuesIn(TerminalFamilies())),
                         [](const auto& info) { return std::get<1>(info.param); });
INSTANTIATE_TEST_SUITE_P(Uninstall, TerminalSweep,
                         ::testing::Combine(::testing::Values(Kind::Uninstall),
                                            ::testing::ValuesIn(TerminalFamilies())),
                         [](const auto& info) { return std::get<1>(info.param); });

// No entry the run uses is left out of the sweeps, and together they fail
// calls of every kind: no sweep of the whole is empty.
class SweepCoverage : public ::testing::TestWithParam<Kind> {};

TEST_P(SweepCoverage, EveryEntryTheRunUsesIsSwept) {
  const RunResult counting = RunScenario(GetParam(), Fault{});
  std::map<std::string, long> used, used_by_process;
  for (const HostCall& c : counting.calls) ++used[c.family];
  for (const HostCall& c : counting.process_calls) ++used_by_process[c.family];
  const std::vector<std::string>& swept = SweptFamilies();
  for (const auto& [family, count] : used) {
    EXPECT_NE(std::find(swept.begin(), swept.end(), family), swept.end())
        << family << " (" << count << " calls) is used but not swept";
    EXPECT_FALSE(ErrorsFor(family).empty()) << family << " has no host error to fail it with";
  }
  const std::vector<std::string>& terminal = TerminalFamilies();
  const std::vector<std::string>& never = NeverFailingFamilies();
  for (const auto& [family, count] : used_by_process) {
    if (std::find(never.begin(), never.end(), family) != never.end()) continue;
    EXPECT_NE(std::find(terminal.begin(), terminal.end(), family), terminal.end())
        << family << " (" << count << " calls) is used but not swept";
    EXPECT_FALSE(ErrorsFor(family).empty()) << family << " has no host error to fail it with";
  }
  EXPECT_GE(used.size(), 10u) << "the run used suspiciously few entries";
  EXPECT_GE(used_by_process.size(), 8u) << "the run used suspiciously few terminal and process entries";
  for (const auto& [family, count] : used_by_process)
    std::cout << KindName(GetParam()) << " uses " << family << " " << count << "x\n";
  for (const auto& [family, count] : used) std::cout << KindName(GetParam()) << " uses " << family << " " << count << "x\n";
}

INSTANTIATE_TEST_SUITE_P(Both, SweepCoverage, ::testing::Values(Kind::Install, Kind::Uninstall),
                         [](const auto& info) { return std::string(KindName(info.param)); });

// Every call of a whole run interrupted once by a signal: the run ends
// exactly as without the interruptions.
TEST_P(SweepCoverage, EveryCallInterruptedOnceChangesNothing) {
  const Kind kind = GetParam();
  const RunResult plain = RunScenario(kind, Fault{});
  Fault interrupted;
  interrupted.eintr = true;
  const RunResult run = RunScenario(kind, interrupted);
  ASSERT_TRUE(run.exit_code.has_value());
  EXPECT_EQ(run.exit_code, plain.exit_code);
  EXPECT_EQ(run.out, plain.out);
  EXPECT_EQ(run.err, plain.err);
  EXPECT_EQ(run.screen, plain.screen);
  EXPECT_EQ(run.files, plain.files);
  EXPECT_EQ(run.module_dir, plain.module_dir);
  EXPECT_TRUE(run.terminal_restored);
  std::vector<std::string> made, expected;
  for (const HostCall& c : run.calls) made.push_back(c.family + " " + c.detail);
  for (const HostCall& c : plain.calls) expected.push_back(c.family + " " + c.detail);
  EXPECT_EQ(made, expected);
  std::cout << "EINTR run " << KindName(kind) << ": " << run.calls.size() << " calls, each interrupted once\n";
}

std::string Name(const ::testing::TestParamInfo<FaultSweep::ParamType>& info) {
  return std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Install, FaultSweep,
                         ::testing::Combine(::testing::Values(Kind::Install), ::testing::ValuesIn(SweptFamilies())),
                         Name);
INSTANTIATE_TEST_SUITE_P(Uninstall, FaultSweep,
                         ::testing::Combine(::testing::Values(Kind::Uninstall), ::testing::ValuesIn(SweptFamilies())),
                         Name);

}  // namespace
