#pragma once
// Directory operations with DOS semantics: the current directory of each
// drive, directory changes and removals. Each returns its DOS error number.
#include <cstddef>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/dos_limits.h"


std::string GetCurrentDir();
[[nodiscard]] ErrorNumber ChangeDir(std::string_view path);
[[nodiscard]] ErrorNumber RemoveDir(std::string_view path);
// Makes the entries of the folder that holds the path's last name durable
// (that name itself may be gone).
[[nodiscard]] ErrorNumber FlushFolderHolding(std::string_view path);
// Makes the current directory's entries (names made, renamed or removed) durable.
[[nodiscard]] ErrorNumber FlushCurrentDir();
