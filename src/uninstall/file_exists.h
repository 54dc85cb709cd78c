#pragma once
#include <source_location>
#include <string_view>
// A present entry that is neither a directory nor a volume label.
bool FileExists(std::string_view name);
// Erases the file when present (checked, a failure reported at the caller's place).
void DeleteIfPresent(std::string_view name, std::source_location where = std::source_location::current());
