#pragma once
// The DOS rules a file operation checks before it touches the host; platform code only.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/dos/path_resolver.h"

// Resolves a path for a file operation, which takes at most 79 characters.
[[nodiscard]] ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where);

// An existing entry that a file operation would open: a file, no directory
// (nor read-only, for writing). A FIFO, device or socket is refused as
// access denied, before anything opens it.
[[nodiscard]] ErrorNumber CheckOpenable(const ResolvedPath& where, bool for_writing);

// The same for what a descriptor opened without blocking turned out to be,
// in case the entry changed since it was checked.
[[nodiscard]] ErrorNumber CheckOpenedIsFile(int fd);

// The checks EraseFile makes before it touches anything; `st` describes the entry.
[[nodiscard]] ErrorNumber CheckErasable(const ResolvedPath& where, struct stat& st);

// Before a file is made anew in the place of `where`: a leftover plain
// file, a link of any kind, or a file with other names may go (`leftover`
// says whether an entry is there); a read-only file, a directory (or a link
// to one), a FIFO, device or socket is refused with 5.
[[nodiscard]] ErrorNumber CheckReplaceable(const ResolvedPath& where, bool& leftover);

// The host directory that holds the resolved entry.
std::string HostDirOf(const ResolvedPath& where);
