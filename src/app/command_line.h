#pragma once
// What the command line asks for: the interactive installer, a scripted
// install or uninstall, or the usage or version text.
#include <cstddef>
#include <string>
#include <vector>

enum class RunMode { Interactive, Install, Uninstall, Status, Drives, Help, Version, UsageError };

struct CommandLine {
  RunMode mode = RunMode::Interactive;
  // The install's answers in the order it asks for them, in code page 437.
  std::vector<std::string> answers;
  std::string error;  // UsageError: the one line for standard error, without its line end
  std::string dosbox_conf;  // --dosbox-conf FILE: the drives of a DOSBox-style configuration
  bool quiet = false;       // status --quiet: the exit code alone
  bool dry_run = false;     // install or uninstall --dry-run: every check, nothing written
};

// Exit codes of a scripted run, apart from the interactive run's own (sysexits.h).
constexpr int kExitUsage = 64;             // EX_USAGE: a bad command line, nothing done
constexpr int kExitHandledFailure = 66;    // EX_NOINPUT: what was to be worked on is not there

// The most an answers file may hold: far more than five answers need, and
// little enough to read whole.
constexpr std::size_t kAnswersFileLimit = 64 * 1024;

// Reads the answers file where one is named, through the platform.
CommandLine ParseCommandLine(int argc, const char* const* argv);
