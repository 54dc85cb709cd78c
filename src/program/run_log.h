#pragma once
// What a scripted run tells its script once the screen's text is out: on
// standard output a line for each host file it changed (a dry run: each it
// would change, with the lines it would add and remove) and, after an
// install or uninstall that is done, a line saying so; on standard error,
// after a handled failure, what was missing and where. A run at the
// console tells nothing more than its screen.
#include <string_view>

#include "dos_error_numbers.h"

// "install" or "uninstall" in a scripted run; nullptr at the console.
extern const char* RunLogMode;

// The install or uninstall has done its work; its normal stop says so.
void NoteRunDone();
// The handled failure's line: `what` went wrong at `dos_path` with
// `error`, the failure its operation noted last. Taken at once, before
// other operations note theirs.
void NoteHandledFailure(const char* what, std::string_view dos_path, ErrorNumber error);
// Writes the log's lines; `normal_stop`: the run ends by its normal stop.
void WriteRunLog(bool normal_stop);
