#pragma once
// The drive table: DOS drive letters mapped onto host folders, the current
// drive and each drive's current directory, every folder of which is held
// open for the run.
#include <array>
#include <string>
#include <vector>

#include "platform/dos/held_folder.h"

// One folder of a drive's current directory: the root, or a folder below
// the one before it.
struct FolderStep {
  SharedFolder folder;
  std::string name;              // its host name in the folder before ("" for the root)
  bool safe_for_writing = true;  // every link on the way to it kept the link rule
};

struct DriveTable {
  // Host folder that is each drive's root, absolute, without links, no
  // trailing slash ("" for "/"); a drive whose root is unset is no drive.
  std::array<std::string, 26> root;
  std::array<bool, 26> present{};
  // Each drive's current directory below its root, as host names joined by
  // '/', without leading or trailing slash ("" for the root)...
  std::array<std::string, 26> cwd;
  // ... and its folders, held: the root first.
  std::array<std::vector<FolderStep>, 26> folders;
  int current = 2;  // 0 is A:
};

// The layer's table; the file and directory operations use it.
DriveTable& Drives();

// Host path of a drive-relative directory ("a/b" under drive's root), for
// what is shown and tested; no operation goes by it.
std::string HostPathOf(int drive, const std::string& dir);

// Makes the host's working folder the current drive's current directory,
// so that the host sees what the drive table says.
void SyncHostWorkingDir();

// The drive a letter names (0 for A:, either case); -1 for no letter.
int DriveIndexOf(char letter);

// Fills Drives() from the KMSETUP_DRIVE_<LETTER> variables (or C: = "/"
// when none is set) and the process's working directory. Returns false
// when no drive could be set up, a variable is set but empty, or the
// working directory could not be looked at.
bool InitDrivesFromEnvironment();

// The variable that refused the start because it is set but empty
// ("KMSETUP_DRIVE_C"); "" when none did.
const std::string& EmptyDriveVariable();

// The start folder when it lies on no drive of the table (the table then
// starts at its first drive's root, and the program must not run); ""
// when a drive holds it.
const std::string& StartFolderOutsideDrives();

// For tests: set up a table from letters and host roots, with the current
// drive and its current directory given by a host working directory.
void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd);
