#pragma once
// The machine's own folders, which no test may hand the program as a drive:
// a fault that erases or writes on a drive would then erase or write the
// machine's devices, kernel files or settings. A test that needs a FIFO, a
// device or a socket makes its own in its temporary folder.
#include <filesystem>
#include <string>
#include <vector>

// Where host folder `root` (relative ones taken from `base`, every link
// followed) is /dev, /proc, /sys or /etc or lies below one: that folder;
// else "". A folder below /dev/shm, the machine's scratch memory that tests
// use as a second file system, lies in none; /dev/shm itself does.
std::string SystemFolderHolding(const std::filesystem::path& root, const std::filesystem::path& base);

// For the setting `name`=`root` (a KMSETUP_DRIVE_<letter> setting): why a test may
// not run with it, or "" where it maps a folder of the test's own.
std::string DriveOntoSystemFolder(const std::string& name, const std::filesystem::path& root,
                                  const std::filesystem::path& base);

// The folders refused, /dev, /proc, /sys and /etc, and the scratch folder
// below one of them whose subfolders are allowed, /dev/shm. The harness's
// own tests put stand-ins of their own making in their place, so that they
// show the refusals without ever naming the machine's folders in a drive.
std::vector<std::string>& RefusedFolders();
std::string& ScratchFolder();

// The same for an environment of NAME=VALUE entries: the reason for the
// first KMSETUP_DRIVE_<letter> setting onto the machine's own folders, or "".
std::string DrivesOntoSystemFolders(const std::vector<std::string>& env, const std::filesystem::path& base);

// Stand-ins of the test's own making for the machine's folders, below `in`,
// in the check's place of them while the object lives: a test of the
// refusals then never names the machine's own folders in a drive, so no
// fault can reach its /dev/null.
struct StandInFolders {
  std::filesystem::path machine, dev, proc, sys, etc;
  std::vector<std::string> refused_before = RefusedFolders();
  std::string scratch_before = ScratchFolder();
  explicit StandInFolders(const std::filesystem::path& in);
  ~StandInFolders();
  StandInFolders(const StandInFolders&) = delete;
  StandInFolders& operator=(const StandInFolders&) = delete;
};
