#pragma once
// `kmsetup drives`: the drive table, the start folder's DOS path and where
// given DOS paths lead, before anything is installed.

// Runs the report for argv[2...] and returns the exit code: 0, or 1 where
// the interactive start would be refused; 64 for a bad command line.
int DrivesReport(int argc, const char* const* argv);
