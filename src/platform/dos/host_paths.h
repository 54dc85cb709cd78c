#pragma once
// Helpers the file and directory operations share; platform code only.
#include <sys/stat.h>

#include <string>
#include <string_view>

// The folder of an absolute host path ("/" for an entry of the root).
std::string HostFolderOf(const std::string& host_path);

// DOS read-only: the owner may not write, whoever runs the program.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// "a/b" joined with "c" as drive-relative host names.
std::string JoinRelative(const std::string& dir, const std::string& name);
