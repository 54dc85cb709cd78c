#pragma once
// Temporary files of the program's own making, which take another file's
// place once complete and never outlive the run that made them; platform
// code only.
#include <sys/types.h>

#include <string>

#include "dos_error_numbers.h"

struct TempFile {
  int fd = -1;
  std::string dir;   // the host folder it lies in
  std::string for_name;  // the name of the file it will replace
  std::string path;  // its host path once it has a name ("" while unnamed)
};

// Opens a temporary file for writing in host folder `dir`: unnamed where the
// host supports it, so that nothing is left if the run dies, else under a
// name of the program's own naming (".<name>.kmsetup-<pid>-<n>"), made
// exclusively and never through a link.
[[nodiscard]] ErrorNumber OpenTempFile(const std::string& dir, const std::string& for_name, mode_t mode, TempFile& t);

// Makes the file's bytes durable, gives an unnamed file a name of the
// program's naming, renames it over `target` (a host path in the same
// folder) and makes the folder durable. The temporary file is closed
// afterwards, whatever the outcome; on a failure it is removed.
[[nodiscard]] ErrorNumber CommitTempFile(TempFile& t, const std::string& target);

// Closes and removes it, for a failure before the commit.
void DropTempFile(TempFile& t);

// Removes from host folder `dir` the temporary files of the program's
// naming whose process is gone (a kill between naming and renaming, or a
// run of a build without unnamed files). Failures leave them be.
void RemoveStrayTemporaries(const std::string& dir);
