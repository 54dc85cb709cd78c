#pragma once
// How a typed DOS name finds a held folder's entry: by the host's rules
// (any letter case, code page 437 letters by their UTF-8 spelling), or as
// the DOS emulator dosbox shows the folder (each entry by its shown name or
// short alias, and only so).
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/held_folder.h"

enum class NameRules { Host, Dosbox };

// The rules every lookup uses; the drive set-up chooses them.
void SetNameRules(NameRules rules);
NameRules CurrentNameRules();

// Finds `name` in the folder `in`: the entry's host name and what it is
// (kind Absent where no entry matches), or a failure to list the folder
// (3, 5, ...).
[[nodiscard]] ErrorNumber FindEntry(const HeldFolder& in, std::string_view name, std::string& host_name,
                                    EntryFacts& facts);

// The DOS name by which the current rules reach the entry `host_name` of
// the folder `in`; "" when they reach it by none.
std::string DosNameOf(const HeldFolder& in, const std::string& host_name);
