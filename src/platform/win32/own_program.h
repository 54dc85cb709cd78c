#pragma once
// The running program's own file, which Windows will not let it delete
// while it runs: removed right after the program has ended, with its folder
// where that is empty then, so that nothing of it is left in the host
// game's folders.
#include <string>

#include "dos_error_numbers.h"
#include "platform/dos/held_folder.h"

// Whether `identity` is the file of the running program.
bool IsOwnProgram(const FileIdentity& identity);

// Has the program's file at `path` removed once the process has ended, and
// its folder after it where nothing else is left there (a folder some other
// process works in stays); 5 where that cannot be arranged.
[[nodiscard]] ErrorNumber RemoveOwnProgram(const std::wstring& path);
