#pragma once
// The names of the files and folders the installer works on, each spelt
// once. Paths are built by joining LordDir and a tail that begins with a
// backslash.
#include <array>

// The host game's IGM list (its list of in-game modules, the add-ons it
// offers its players) and its news file, in LordDir.
inline constexpr char kListTail[] = "\\3RDPARTY.DAT";
inline constexpr char kNewsTail[] = "\\LOGNOW.TXT";

// The module subdirectory of LordDir, its configuration file and its game.
inline constexpr char kModuleDirTail[] = "\\KELMOOR";
inline constexpr char kConfigName[] = "KELMOOR.CFG";
inline constexpr char kConfigTail[] = "\\KELMOOR\\KELMOOR.CFG";
inline constexpr char kModuleGameTail[] = "\\KELMOOR\\KELMOOR.EXE";

// The uninstall's new list, in the module subdirectory until it replaces
// the old one.
inline constexpr char kListCopyName[] = "TEMP.FIL";

// The installer's own file, removed when the program ends after an uninstall.
inline constexpr char kInstallerName[] = "KMSETUP.EXE";

// The module's files an uninstall deletes, in this order.
inline constexpr std::array<const char*, 5> kModuleFiles = {
    "BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", kConfigName, "LOCCHAT.TXT",
};
