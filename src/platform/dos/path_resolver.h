#pragma once
// The resolution of DOS paths to host paths against the drive table, with
// names matched whatever their letter case.
#include <string>
#include <string_view>

#include "dos_error_numbers.h"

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
[[nodiscard]] ErrorNumber ResolveDosPath(std::string_view path, PathUse use, ResolvedPath& out,
                           bool drive_error_is_15 = false);
