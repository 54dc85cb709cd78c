#pragma once
// The last failure a platform operation returned, kept so that the stop
// after it can say what failed and why: the DOS path as the program gave it
// (or the terminal), and the host's own reason or the DOS rule that refused.
#include <string>
#include <string_view>

#include "dos_error_numbers.h"

// An operation on `subject` begins: what an earlier one left is forgotten.
void BeginOperation(std::string_view subject);
// How many operations have begun: an operation may take what the one just
// before it found out, where nothing has begun in between.
unsigned long OperationsBegun();
// The operation fails with `error` for the host's reason `host_errno`;
// returns `error`.
[[nodiscard]] ErrorNumber NoteHostFailure(ErrorNumber error, int host_errno);
// The operation fails with `error` by a DOS rule, told by `reason`; returns `error`.
[[nodiscard]] ErrorNumber NoteReason(ErrorNumber error, const char* reason);

// "<subject>: <reason>" for a stop with `error`: the host's text for its
// errno, else the rule's text, else a text for the DOS number alone (then
// without a subject, when the failure noted last is not this one).
std::string DescribeFailure(ErrorNumber error);
