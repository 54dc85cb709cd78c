/*
 * Tries a folder's lock once in silence, then announces the wait and polls while it stays busy;
 * EndEdits releases all folders together.
 */
#include "frame/edit_lock.h"

#include "platform/dos/edit_lock.h"
#include "platform/term/console.h"

void LockForEdit(std::string_view path, bool follow_link) {
  if (TryLockFolderOf(path, follow_link) == LockState::Held) return;
  WriteLine("Another KMSETUP is at work on these files; waiting for it to finish...");
  while (TryLockFolderOf(path, follow_link) == LockState::Busy) {
    PauseBriefly();
    WriteText("");  // acts on Ctrl-Break
  }
}

void EndEdits() { UnlockAllFolders(); }
