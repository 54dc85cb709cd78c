#pragma once
// Directory operations with DOS semantics: the current directory of each
// drive, directory changes and removals. Each returns its DOS error number.
#include <cstddef>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/dos_limits.h"


std::string GetCurrentDir();
// `path` from its drive's root ("KELMOOR.CFG" in C:\LORD\KELMOOR is
// C:\LORD\KELMOOR\KELMOOR.CFG), its names as given; as given where its drive
// is none.
std::string FullDosPath(std::string_view path);
// The host path `path` leads to: as far as its names are found, the host's
// names, then the rest as given ("" where its drive is none). For what is
// shown; no operation goes by it.
std::string HostPathTowards(std::string_view path);
[[nodiscard]] ErrorNumber ChangeDir(std::string_view path);
[[nodiscard]] ErrorNumber RemoveDir(std::string_view path);
// RemoveDir, then the folder that held the directory made durable:
// `flushed` gets how that went once the directory is gone.
[[nodiscard]] ErrorNumber RemoveDirDurably(std::string_view path, ErrorNumber& flushed);
// Makes the current directory's entries (names made, renamed or removed) durable.
[[nodiscard]] ErrorNumber FlushCurrentDir();
