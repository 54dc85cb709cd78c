#pragma once
// The texts a sysop asks the program for: its usage and its version.

const char* HelpText();
const char* VersionText();
