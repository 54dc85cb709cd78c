/*
 * Waits for a folder's lock by trying it again between short pauses, polling for Ctrl-Break each
 * time so that a waiting run can still be stopped.
 */
#include "program/one_run_at_a_time.h"

#include "platform/dos/folder_locks.h"
#include "platform/term/console_primitives.h"

void LockForEdit(std::string_view path, bool follow_link) {
  if (TryLockFolderOf(path, follow_link) == LockState::Held) return;
  WriteLine("Another KMSETUP is at work on these files; waiting for it to finish...");
  while (TryLockFolderOf(path, follow_link) == LockState::Busy) {
    PauseBriefly();
    ConsolePollBreak();
  }
}

void EndEdits() { UnlockAllFolders(); }
