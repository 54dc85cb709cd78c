#pragma once
// Directory operations with DOS semantics: the current directory of each
// drive, directory changes and removals. Each returns its DOS error number.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos/dos_error.h"

constexpr std::size_t kDirPathMax = 127;

std::string GetCurrentDir();
[[nodiscard]] ErrorNumber ChangeDir(std::string_view path);
[[nodiscard]] ErrorNumber RemoveDir(std::string_view path);
// Makes the current directory's entries (names made, renamed or removed) durable.
[[nodiscard]] ErrorNumber FlushCurrentDir();
