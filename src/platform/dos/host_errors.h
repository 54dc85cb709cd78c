#pragma once
// The one table that turns host (errno) failures into DOS error numbers.
#include "dos_error_numbers.h"

enum class HostOp { Read, Write, Other };

// errno of a failed host call, and what kind of call it was, to a DOS number.
[[nodiscard]] ErrorNumber DosErrorFromErrno(int host_errno, HostOp op);

// The same for a failure on the way to an entry, or of a directory itself:
// there a missing name is a path not found, not a file not found.
[[nodiscard]] ErrorNumber DosErrorOnTheWay(int host_errno);
