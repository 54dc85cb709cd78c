#pragma once
// The durable, atomic replacement of one file by another.
#include <string_view>

#include "dos_error_numbers.h"

// Puts the closed file `from` in the place of the existing file `target`
// in one atomic step: `from`'s bytes are flushed to the disk, the new list
// takes `target`'s host name, permission bits and (where allowed) owner, is
// renamed over it, and the directory is flushed. At every moment `target`
// is either its old bytes or the new ones. Fails with 5 (and changes
// nothing) where `target` is read-only or EraseFile would be refused; works
// across drives by copying into the target's directory first. `from` is
// gone afterwards.
[[nodiscard]] ErrorNumber ReplaceFile(std::string_view from, std::string_view target);
