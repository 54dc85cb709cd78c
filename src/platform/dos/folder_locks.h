#pragma once
// Advisory locks over the program's edits, so that two runs never edit the
// same module folder or host list at once.
#include <string_view>

enum class LockState { Held, Busy };

// Takes, without waiting, the lock of the folder that holds the file at DOS
// path `path` (with `follow_link`, the folder of the file a link there
// resolves to). A folder this run holds already counts as held. A folder
// that cannot be locked (missing, or on a file system without locks) is
// taken as held: the lock keeps runs of this program apart, nothing else,
// and the edit meets the host's own answer.
LockState TryLockFolderOf(std::string_view path, bool follow_link);

// Releases every lock this run holds.
void UnlockAllFolders();

// Waits about a tenth of a second between two tries of a busy lock (less
// when a signal comes).
void PauseBriefly();
