#pragma once
// The DOS rules a file operation checks before it touches the host, and the
// link rule's refusal; each returns the DOS error number with its reason.
#include <string>
#include <string_view>

#include "platform/dos/held_folder.h"
#include "platform/dos/path_resolver.h"

// Resolves a path for a file operation, which takes at most 79 characters.
[[nodiscard]] ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where);
// The same, taking the resolution the lock of its folder kept (path_resolver.h).
[[nodiscard]] ErrorNumber ResolveFilePathUnderLock(std::string_view path, ResolvedPath& where);

// A path the program writes through (to make, append to, replace or erase
// a file, or to remove a folder) only where every link on it kept the link
// rule; otherwise access is denied.
[[nodiscard]] ErrorNumber CheckWritableWay(bool safe_for_writing);

// The entry a file operation opens: a file, no directory, FIFO, device or
// socket (nor read-only, for writing). The drive's root and a missing
// entry fail as DOS fails them.
[[nodiscard]] ErrorNumber CheckOpenable(const ResolvedPath& where, const EntryFacts& entry, bool for_writing);

// A file written in place (appended to, or replaced by the list's new
// copy) whose other names lie in a folder of another user than the file's
// own: such a name is a link the folder's owner may have made to a file it
// could not write itself.
[[nodiscard]] ErrorNumber CheckNoForeignNames(const HeldFolder& folder, const EntryFacts& file);

// Before a file is made anew in the place of `where`: a leftover plain
// file, a link of any kind, or a file with other names may go; a read-only
// file, a directory (or a link to one), a FIFO, device or socket is
// refused with 5. `leftover` says whether an entry is to go.
[[nodiscard]] ErrorNumber CheckReplaceable(const ResolvedPath& where, bool& leftover);
// The DOS path `path` resolved for a file to be made anew there: the way to
// it keeps the link rule (CheckWritableWay), and what is there may go
// (CheckReplaceable).
[[nodiscard]] ErrorNumber ResolveToMakeAnew(std::string_view path, ResolvedPath& where, bool& leftover);

// The name `name` of `in` is still the file `identity`: 2 where it is gone,
// 5 where it is another entry now.
[[nodiscard]] ErrorNumber CheckStillTheFile(const HeldFolder& in, const std::string& name, const FileIdentity& identity);

// The reasons the rules give, for the line that names a failure.
[[nodiscard]] ErrorNumber ReadOnly();
[[nodiscard]] ErrorNumber ADirectory();
[[nodiscard]] ErrorNumber NotAFile();
[[nodiscard]] ErrorNumber ChangedUnderItsName();
