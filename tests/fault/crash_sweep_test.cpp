// A whole install and a whole uninstall, killed with SIGKILL at every host
// call in turn: whatever moment the process dies, the host game keeps its
// module list and news file, and the uninstall leaves the old list or the
// whole new one.
#include <gtest/gtest.h>

#include <iostream>
#include <tuple>

#include "fault/sweep.h"

namespace {

constexpr int kShares = 4;  // test cases per kind, so ctest runs them side by side

class CrashSweep : public ::testing::TestWithParam<std::tuple<Kind, int>> {};

TEST_P(CrashSweep, KilledAtEveryCall) {
  const auto [kind, share] = GetParam();
  const RunResult counting = RunScenario(kind, Fault{});
  const Verdict clean = JudgeCleanRun(Scenario(kind), counting);
  ASSERT_TRUE(clean.problems.empty()) << ::testing::PrintToString(clean.problems);
  const long calls = static_cast<long>(counting.calls.size());

  Tally tally;
  for (long n = 1 + share; n <= calls; n += kShares) {
    const Fault fault{"any", n, "EIO", true};
    const Verdict v = JudgeKilledRun(kind, counting, RunScenario(kind, fault), fault);
    tally.Add(v);
    for (const std::string& problem : v.problems) ADD_FAILURE() << problem;
  }
  std::cout << "crash sweep " << KindName(kind) << " share " << share + 1 << "/" << kShares << ": " << calls
            << " calls in the run, " << tally.runs << " killed, " << tally.Summary() << "\n";
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("runs", tally.runs);
  RecordProperty("checks", tally.checks);
}

std::string Name(const ::testing::TestParamInfo<CrashSweep::ParamType>& info) {
  return std::string(KindName(std::get<0>(info.param))) + "_" + std::to_string(std::get<1>(info.param) + 1);
}

INSTANTIATE_TEST_SUITE_P(All, CrashSweep,
                         ::testing::Combine(::testing::Values(Kind::Install, Kind::Uninstall),
                                            ::testing::Range(0, kShares)),
                         Name);

}  // namespace
