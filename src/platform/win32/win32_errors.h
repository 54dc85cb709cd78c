#pragma once
// Windows' error codes in the terms of the rest of the program: the errno
// of the C library that means the same, so that one table gives the DOS
// numbers and the same text names the reason on every host.
#include <windows.h>

#include "dos_error_numbers.h"

// The errno for a Win32 error code (GetLastError); EIO for a failure of
// the device, EINVAL for anything the table does not know.
int ErrnoOfWin32Error(DWORD code);

// Notes a failure of `error` for the Win32 reason `code`; returns `error`.
[[nodiscard]] ErrorNumber NoteWin32Failure(ErrorNumber error, DWORD code);
