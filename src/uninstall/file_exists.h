#pragma once
#include <string_view>
// A present entry that is neither a directory nor a volume label.
bool FileExists(std::string_view name);
// Erases the file when present (checked).
void DeleteIfPresent(std::string_view name);
