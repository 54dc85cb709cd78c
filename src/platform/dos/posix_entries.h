#pragma once
// What the POSIX files of held_folder.h share; those files only.
#include <sys/stat.h>

#include "platform/dos/held_folder.h"

inline int Fd(const HeldFolder& folder) { return static_cast<int>(folder.handle); }
inline int Fd(const HeldFile& file) { return static_cast<int>(file.handle); }

EntryFacts FactsOf(const struct stat& st);

// What `name` of the folder `dir` is, a link itself (kind Absent where no
// such entry is).
[[nodiscard]] ErrorNumber FactsAt(int dir, const char* name, EntryFacts& facts);

// Takes the folder descriptor `fd` (just opened) with its facts; closes it
// again where they cannot be looked up.
[[nodiscard]] ErrorNumber HoldOpenedFolder(int fd, HeldFolder& out);

// The host's root folder.
[[nodiscard]] ErrorNumber HoldRootFolder(HeldFolder& out);

// "/proc/self/fd/<fd>": the file a descriptor stands for, by a name the
// host resolves to that very file.
std::string ProcPathOf(int fd);
