#pragma once
// `kmsetup status`: whether the module is installed, from what lies on the
// disk, reading only. Exit codes as the status actions of init scripts have
// them.
constexpr int kStatusInstalled = 0;
constexpr int kStatusNotInstalled = 3;
constexpr int kStatusUnknown = 4;

// Looks at KELMOOR.CFG in the current directory (the module folder), the
// host directory it names, the entries of the module in that directory's
// 3RDPARTY.DAT and the announcement in its LOGNOW.TXT; says so on standard
// output unless `quiet`, and why it cannot tell on standard error.
int ReportStatus(bool quiet);
