#pragma once
// Helpers the file and directory operations share; platform code only.
#include <sys/stat.h>

#include <string>
#include <string_view>

// Puts the process's working directory where the current drive's current
// directory is, so the host sees what the drive table says.
void SyncHostWorkingDir();

// Names compared as DOS does: letters a-z equal to A-Z, all else byte for byte.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// DOS read-only: the owner may not write, whoever runs the program.
inline bool IsReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// "a/b" joined with "c" as drive-relative host names.
std::string JoinRelative(const std::string& dir, const std::string& name);

// Host path of a drive-relative directory ("a/b" under drive's root).
std::string HostPathOf(int drive, const std::string& dir);
