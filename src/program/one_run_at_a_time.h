#pragma once
// One run at a time over an edit of the host's or the module's files.
#include <string_view>

// Takes the lock of the folder that holds the file at `path` (with
// `follow_link`, the folder of the file a link there leads to). While
// another run holds it, one line on the screen says so and the run waits;
// Ctrl-Break still ends it.
void LockForEdit(std::string_view path, bool follow_link);

// Ends every lock of this run: its edits are on the disk.
void EndEdits();
