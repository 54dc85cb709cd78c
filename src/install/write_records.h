#pragma once
// The install's writers of the module's records.

// Writes the eight KELMOOR.CFG lines (checked), the IgmEntry appended to
// 3RDPARTY.DAT, and the announcement appended to LOGNOW.TXT.
void WriteConfigFile();
void AppendIgmEntry();
void AppendAnnouncement();
