#pragma once
// The resolution of DOS paths against the drive table: a name at a time
// from a held folder (the drive's root, or a folder of its current
// directory), names matched whatever their letter case, to the held folder
// that holds the path's last name.
#include <string>
#include <string_view>
#include <vector>

#include "dos_error_numbers.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/held_folder.h"

// A DOS path resolved against the drive table.
struct ResolvedPath {
  int drive = 0;
  std::vector<FolderStep> way;  // the drive's root first, then each folder on the way
  std::string dir;     // host names of the folder that holds `name`, below the root ("a/b"), as walked
  std::string name;    // last name: the host entry's name when found, else as spelled
  EntryFacts facts;    // what that entry is (a link itself); kind Absent when none
  bool found = false;  // an entry called `name` (in any letter case) exists
  bool is_root = false;   // the path names the drive's root itself (no last name)
  bool by_steps = false;  // the path names a folder by its steps ("\", "a\.."): the way's last folder is it
  bool safe_for_writing = true;  // every link on the way kept the link rule
  std::string host;    // the host path as walked (root + dir + name), for what is shown and tested

  // The folder that holds `name` (for the root itself: the root).
  const HeldFolder& Folder() const { return *Shared(); }
  const SharedFolder& Shared() const;
  // The folder the path names by its steps (by_steps only).
  const FolderStep& Named() const { return way.back(); }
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

// The resolution of `path` a lock just made, kept for the reads that come
// next under that lock (which change nothing there): ResolveKept gives it
// again until another path is resolved or the current directory changes.
// What the kept facts said is checked again on the file pinned.
void KeepResolution(std::string_view path, const ResolvedPath& where);
[[nodiscard]] ErrorNumber ResolveKept(std::string_view path, ResolvedPath& out);
