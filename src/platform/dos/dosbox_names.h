#pragma once
// The names Debian's dosbox (0.74) shows a DOS program for a host folder's
// entries, and which of them it opens: a name that fits 8.3 keeps its
// letters in upper case, any other gets a short alias. Learnt by running
// the emulator; pure, so that the rules are tested on their own.
#include <string>
#include <string_view>
#include <vector>

// The shown name of each of a folder's entries, given in the order the host
// lists the folder (the emulator numbers aliases in that order); "" for an
// entry it does not show. "." and ".." are not given.
std::vector<std::string> DosboxShownNames(const std::vector<std::string>& host_names);

// Whether the emulator opens an entry by its shown name: a listed name with
// a byte it refuses (most above 127, some punctuation) or with more than
// one dot cannot be opened by any spelling.
bool DosboxOpens(std::string_view shown);

// A typed DOS name as the emulator compares it with shown names: a-z in
// upper case, one trailing dot dropped; "" when no entry can have it.
std::string DosboxLookupName(std::string_view typed);
