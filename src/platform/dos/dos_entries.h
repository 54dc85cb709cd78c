#pragma once
// The entries of a folder as DOS sees them: erasing a file, and the
// attribute bits of an entry. Each returns its DOS error number.
#include <string_view>

#include "dos_error_numbers.h"

constexpr unsigned kAttrReadOnly = 1;
constexpr unsigned kAttrHidden = 2;
constexpr unsigned kAttrVolumeLabel = 8;
constexpr unsigned kAttrDirectory = 16;
constexpr unsigned kAttrArchive = 32;

// Erases the file (or the link itself) at `path`; a read-only file, a
// directory, a FIFO, device or socket is refused with 5.
[[nodiscard]] ErrorNumber EraseFile(std::string_view path);
// The attribute bits of the entry at `path`, a link there followed.
[[nodiscard]] ErrorNumber GetEntryAttributes(std::string_view path, unsigned& attributes);
