#pragma once
// The drive table: DOS drive letters mapped onto host directories, the
// current drive and each drive's current directory.
#include <array>
#include <string>
#include <vector>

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

// Host path of a drive-relative directory ("a/b" under drive's root).
std::string HostPathOf(int drive, const std::string& dir);

// Puts the process's working directory where the current drive's current
// directory is, so the host sees what the drive table says.
void SyncHostWorkingDir();

// The drive a letter names (0 for A:, either case); -1 for no letter.
int DriveIndexOf(char letter);

// Fills Drives() from the KMSETUP_DRIVE_<LETTER> variables (or C: = "/"
// when none is set) and the process's working directory. Returns false
// when no drive could be set up, or the working directory could not be
// looked at.
bool InitDrivesFromEnvironment();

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
// up as that emulator shows them. False, with the refusal in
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

// `path` resolved on the host: absolute, without "." or "..", every link
// followed; "" when it does not resolve.
std::string ResolvedHostPath(const std::string& path);

// The host folders that are drive roots, each once ("/" for the host's root).
std::vector<std::string> DriveRoots();

// For tests: set up a table from letters and host roots, with the current
// drive and its current directory given by a host working directory.
void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd);
