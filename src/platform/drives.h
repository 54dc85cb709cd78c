#pragma once
// The drive table: DOS drive letters mapped onto host directories, the
// current drive and each drive's current directory, and the resolution of
// DOS paths to host paths with names matched whatever their letter case.
#include <array>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

struct DriveTable {
  // Host directory that is each drive's root, absolute, no trailing slash
  // ("" for "/"); a drive whose root is unset is no drive.
  std::array<std::string, 26> root;
  std::array<bool, 26> present{};
  // Each drive's current directory below its root, as host names joined by
  // '/', without leading or trailing slash ("" for the root).
  std::array<std::string, 26> cwd;
  int current = 2;  // 0 is A:
};

// The layer's table; the file and directory operations use it.
DriveTable& Drives();

// The drive a letter names (0 for A:, either case); -1 for no letter.
int DriveIndexOf(char letter);

// Fills Drives() from the KMSETUP_DRIVE_<LETTER> variables (or C: = "/"
// when none is set) and the process's working directory. Returns false
// when no drive could be set up.
bool InitDrivesFromEnvironment();

// For tests: set up a table from letters and host roots, with the current
// drive and its current directory given by a host working directory.
void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd);

// A DOS path resolved against the drive table.
struct ResolvedPath {
  int drive = 0;
  std::string dir;     // host-named directory below the drive root ("a/b"), resolved
  std::string name;    // last name: the host entry's name when found, else as spelled
  bool found = false;  // an entry called `name` (in any letter case) exists in dir
  bool is_root = false;  // the path names the drive's root itself (no last name)
  std::string host;    // full host path of the entry (root + dir + name)
};

enum class PathUse {
  Entry,      // a file or directory entry: the last name may be missing
  Directory,  // a directory: a trailing separator is allowed, ".." may end it
};

// Resolves `path`: 2 never comes back from here; 3 for a missing or
// non-directory step on the way or a malformed path, 15 for a drive letter
// that names no drive (only when the caller asks for drive errors as 15,
// otherwise 3).
ErrorNumber ResolveDosPath(std::string_view path, PathUse use, ResolvedPath& out,
                           bool drive_error_is_15 = false);

// Host path of a drive-relative directory ("a/b" under drive's root).
std::string HostPathOf(int drive, const std::string& dir);
