#pragma once
// Ready host-game folders for end-to-end tests: a drive root holding LORD
// with 3RDPARTY.DAT and LOGNOW.TXT, and LORD/KELMOOR with the installer as
// KMSETUP.EXE and the module's files.
#include <filesystem>
#include <string>

extern const char* const kSampleList;  // a 3RDPARTY.DAT with two other modules
extern const char* const kSampleNews;  // a LOGNOW.TXT

// The menu question as the start screen shows it.
extern const char* const kMenuText;
// What an install appends to LOGNOW.TXT.
extern const char* const kAnnouncementText;
// KELMOOR.CFG as an install with these answers writes it.
std::string ConfigText(const std::string& lord_dir, const std::string& first = "First",
                       const std::string& last = "Last", const std::string& bbs_name = "Example BBS",
                       const std::string& bbs_type = "DOORSYS");
// The module's two-line entry in 3RDPARTY.DAT.
std::string IgmEntryText(const std::string& lord_dir);

struct HostFolder {
  std::filesystem::path drive_root;  // mapped as C:
  std::filesystem::path lord;        // drive_root/LORD
  std::filesystem::path module;      // drive_root/LORD/KELMOOR
  std::filesystem::path installer;   // module/KMSETUP.EXE
};

// Builds the tree under `root`: host names as given (default upper case).
HostFolder MakeHostFolder(const std::filesystem::path& root, const std::string& lord_name = "LORD",
                          const std::string& module_name = "KELMOOR");
