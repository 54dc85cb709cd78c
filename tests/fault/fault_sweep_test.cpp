// Every host call of a whole install and of a whole uninstall, failed in
// turn with each host error it can meet: the run must end as the host-error
// table and the checked and unchecked uses say, and never at the cost of
// the host's files.
#include <gtest/gtest.h>

#include <iostream>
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
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("runs", tally.runs);
  RecordProperty("checks", tally.checks);
}

const std::vector<std::string> kFamilyNames = {"open",   "write", "close", "fsync", "rename",
                                                "unlink", "rmdir", "chdir", "stat"};

std::string Name(const ::testing::TestParamInfo<FaultSweep::ParamType>& info) {
  return std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Install, FaultSweep,
                         ::testing::Combine(::testing::Values(Kind::Install), ::testing::ValuesIn(kFamilyNames)),
                         Name);
INSTANTIATE_TEST_SUITE_P(Uninstall, FaultSweep,
                         ::testing::Combine(::testing::Values(Kind::Uninstall), ::testing::ValuesIn(kFamilyNames)),
                         Name);

}  // namespace
