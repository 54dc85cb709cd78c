#pragma once
// What the command line asks for: the interactive installer, a scripted
// install or uninstall, or the usage or version text.
#include <string>
#include <vector>

enum class RunMode { Interactive, Install, Uninstall, Drives, Help, Version, UsageError };

struct CommandLine {
  RunMode mode = RunMode::Interactive;
  // The install's answers in the order it asks for them, in code page 437.
  std::vector<std::string> answers;
  std::string error;  // UsageError: the one line for standard error, without its line end
  std::string dosbox_conf;  // --dosbox-conf FILE: the drives of a DOSBox-style configuration
};

// Exit codes of a scripted run, apart from the interactive run's own (sysexits.h).
constexpr int kExitUsage = 64;             // EX_USAGE: a bad command line, nothing done
constexpr int kExitHandledFailure = 66;    // EX_NOINPUT: what was to be worked on is not there

CommandLine ParseCommandLine(int argc, const char* const* argv);

// An answer as UTF-8 to what typing it gives, code page 437, as the
// keyboard converts it. False, with the reason, for what cannot be typed:
// invalid UTF-8, a control character, a character without a code page 437
// code, more than a line holds.
bool AnswerFromUtf8(const std::string& utf8, std::string& cp437, std::string& reason);

const char* HelpText();
std::string VersionText();
