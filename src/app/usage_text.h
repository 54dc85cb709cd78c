#pragma once
// The texts a sysop asks the program for: its usage and its version.

#include <string>

const char* HelpText();
// The version, and whether the kernel confines the run.
std::string VersionText();
