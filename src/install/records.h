#pragma once
// The texts an install writes: KELMOOR.CFG, the IgmEntry, the announcement.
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

// Writes the eight KELMOOR.CFG lines (checked), the IgmEntry appended to
// 3RDPARTY.DAT, and the announcement appended to LOGNOW.TXT.
void WriteConfigFile();
void AppendIgmEntry();
void AppendAnnouncement();
