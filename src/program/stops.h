#pragma once
// The three ways a run ends; each runs the exit hook (upward_calls.h) first.
#include <cstdint>
#include <source_location>

#include "dos_error_numbers.h"

// Identifies a checked use: a number for the source file and its line.
struct FailureLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
FailureLocation LocationOf(const std::source_location& where);

[[noreturn]] void StopProgram(int exit_code);
// The normal stop after a handled failure (a message shown, nothing done).
// Its exit code is 0 at the console; a scripted run sets one a script can
// tell from success.
extern int HandledFailureExitCode;
[[noreturn]] void HandledFailureStop();
[[noreturn]] void RuntimeErrorStop(ErrorNumber error, FailureLocation where);
// The stop after Ctrl-Break: the normal stop with exit code 255.
[[noreturn]] void BreakStop();
// The stop after a console operation failed: the runtime-error stop with
// its number, at the console's one checked use.
[[noreturn]] void ConsoleFailureStop(ErrorNumber error);

// A checked use: a failure goes at once to RuntimeErrorStop.
inline void Check(ErrorNumber error, std::source_location where = std::source_location::current()) {
  if (error != kOk) RuntimeErrorStop(error, LocationOf(where));
}

// "Runtime error NNN at XXXX:XXXX." with CR LF.
void FormatRuntimeErrorMessage(ErrorNumber error, FailureLocation where, char out[40]);
