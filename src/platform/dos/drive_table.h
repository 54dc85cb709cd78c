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

// Where the drives came from, and what the set-up had to say.
struct DriveSources {
  std::array<std::string, 26> origin;  // "KMSETUP_DRIVE_C", "FILE:LINE" or "the default"
  std::string dosbox_conf;             // the configuration read, "" for none
  std::vector<std::string> notes;      // "FILE:LINE: why that line mounts nothing here"
  std::string refusal;                 // why the start is refused, one line; "" when it is not
};
const DriveSources& DriveSourcesOfTable();

// The same as InitDrivesFromEnvironment, with the drives a DOSBox-style
// configuration mounts: the file `dosbox_conf` (from the command line) or
// else KMSETUP_DOSBOX_CONF; a KMSETUP_DRIVE_<LETTER> still wins for its
// letter. With a configuration, or KMSETUP_NAMES=dosbox, names are looked
// up as that emulator shows them. A KMSETUP_DRIVE_<LETTER> that is set but
// empty refuses the start, as above. False, with the refusal in
// DriveSourcesOfTable(), when the start must be refused.
bool InitDrivesFromSettings(const std::string& dosbox_conf);

// The DOS path of `dir` (host names below the drive's root) on `drive`, as
// the current name rules name each step, joined by backslashes; false when
// some step has no such name.
bool DosDirOf(int drive, const std::string& dir, std::string& dos);

// The start folder when it lies on no drive of the table (the table then
// starts at its first drive's root, and the program must not run); ""
// when a drive holds it.
const std::string& StartFolderOutsideDrives();

// The held folders that are drive roots, each once, by their host handles:
// what the confinement allows is what the table holds, whatever their
// names lead to by then.
std::vector<std::intptr_t> DriveRootHandles();

// For tests: set up a table from letters and host roots, with the current
// drive and its current directory given by a host working directory.
void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd);
