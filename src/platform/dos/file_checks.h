#pragma once
// The DOS rules a file operation checks before it touches the host; platform code only.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/dos/path_resolver.h"

// Resolves a path for a file operation, which takes at most 79 characters.
[[nodiscard]] ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where);

// An existing entry that a file operation would open: no directory (nor
// read-only, for writing).
[[nodiscard]] ErrorNumber CheckOpenable(const ResolvedPath& where, bool for_writing);

// The checks EraseFile makes before it touches anything; `st` describes the entry.
[[nodiscard]] ErrorNumber CheckErasable(const ResolvedPath& where, struct stat& st);

// The host directory that holds the resolved entry.
std::string HostDirOf(const ResolvedPath& where);
