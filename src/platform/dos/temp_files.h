#pragma once
// The temporary files of the program's own making, which take another
// file's place once complete and never outlive the run that made them:
// their names, and the clean-up of those a killed run left.
#include <string>
#include <string_view>

// ".<for_name>.kmsetup-<pid>-<n>": hidden, and telling which run made it.
std::string TemporaryName(const std::string& for_name);

// The process a name of the program's naming was made by; 0 for any other name.
long MakerOf(std::string_view name);

// Removes, from the folder that holds the file at DOS path `path` (and,
// where that file is a link, from the folder of the file it resolves to),
// the temporary files of the program's naming whose run is gone (a kill
// between naming and renaming, or a run of a build without unnamed files).
// Failures leave them be.
void RemoveStrayTemporariesBeside(std::string_view path);
