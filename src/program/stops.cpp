#include "program/stops.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/charset/printable_text.h"
#include "platform/host/last_failure.h"
#include "platform/host/std_streams.h"
#include "platform/term/console_primitives.h"
#include "program/run_log.h"
#include "upward_calls.h"

int HandledFailureExitCode = 0;

FailureLocation LocationOf(const std::source_location& where) {
  // The file's own name, not the path it was compiled from, so the number
  // stays the same from build to build of the same source.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : file) hash = (hash ^ c) * 16777619u;
  FailureLocation location;
  location.segment = static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
  location.offset = static_cast<std::uint16_t>(where.line());
  return location;
}

// "Runtime error NNN at XXXX:XXXX." with CR LF.
void FormatRuntimeErrorMessage(ErrorNumber error, FailureLocation where, char out[40]) {
  std::snprintf(out, 40, "Runtime error %03d at %04X:%04X.\r\n", error & 0xFF, where.segment, where.offset);
}

namespace {

// The steps every stop shares. A stop that begins inside the exit-time
// handler finds the hook empty and goes straight on to the end.
// `reason` is the line for standard error that says what failed; it
// follows the terminal's last line break, so it always starts a line. A
// scripted run's log follows the screen's text; `normal`: the normal stop.
[[noreturn]] void StopSequence(int exit_code, const char* message, const std::string& reason, bool normal = false) {
  if (void (*handler)() = ExitHook; handler != nullptr) {
    ExitHook = nullptr;
    handler();
  }
  ConsoleClose();
  // The log before the runtime-error line, which stays the last.
  WriteRunLog(normal);
  if (message != nullptr) WriteStandardOutput(message);
  ConsoleFinalLineBreak(message != nullptr);
  if (!reason.empty()) WriteStandardError(reason);
  std::_Exit(exit_code & 0xFF);
}

}  // namespace

void StopProgram(int exit_code) { StopSequence(exit_code, nullptr, {}, true); }

void HandledFailureStop() { StopSequence(HandledFailureExitCode, nullptr, {}); }

void BreakStop() { StopSequence(255, nullptr, {}); }

void RuntimeErrorStop(ErrorNumber error, FailureLocation where) {
  char message[40];
  FormatRuntimeErrorMessage(error, where, message);
  // Taken now: the exit-time handler's own operations come after. The path
  // may hold a line of a file (LordDir): shown as text, never as controls.
  const std::string reason = "kmsetup: " + PrintableText(DescribeFailure(error)) + "\n";
  StopSequence(error, message, reason);
}

void ConsoleFailureStop(ErrorNumber error) { RuntimeErrorStop(error, LocationOf(std::source_location::current())); }
