#pragma once
// The one table that turns host (errno) failures into DOS error numbers.
#include "platform/dos_error.h"

enum class HostOp { Read, Write, Other };

// errno of a failed host call, and what kind of call it was, to a DOS number.
ErrorNumber DosErrorFromErrno(int host_errno, HostOp op);
