#pragma once
// The texts of the module's records: KELMOOR.CFG, the IgmEntry (the
// module's two lines in the host's IGM list, 3RDPARTY.DAT: the list of
// in-game modules the host game offers its players) and the announcement in
// the host's news. The install writes them; the uninstall finds the entry by
// its first line.
#include <array>
#include <string>
#include <string_view>

// LordDir followed by "\KELMOOR\KELMOOR.EXE *", cut at 255 characters.
std::string IgmEntryLine(std::string_view lord_dir);
extern const char* const kIgmNameLine;
std::array<std::string, 8> ConfigLines(std::string_view lord_dir, std::string_view first,
                                       std::string_view last, std::string_view bbs_name,
                                       std::string_view bbs_type);
extern const std::array<const char*, 3> kAnnouncementLines;
