#include "platform/dos/folder_locks.h"

#include <vector>

#include "platform/dos/file_checks.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/path_resolver.h"

namespace {

std::vector<HeldFolder> g_held;

}  // namespace

LockState TryLockFolderOf(std::string_view path, bool follow_link) {
  ResolvedPath where;
  if (ResolveFilePath(path, where) != kOk || where.is_root) return LockState::Held;
  const HeldFolder* folder = &where.Folder();
  LinkEnd end;
  if (follow_link && where.facts.kind == EntryKind::Link && FollowLink(where.Folder(), where.name, end) == kOk &&
      !end.name.empty()) {
    folder = &end.folder;
  }
  for (const HeldFolder& held : g_held) {
    // A second lock on the same folder would wait for this run's own.
    if (held.facts.identity == folder->facts.identity) return LockState::Held;
  }
  HeldFolder lock;
  switch (LockFolder(*folder, lock)) {
    case LockResult::Locked: g_held.push_back(std::move(lock)); return LockState::Held;
    case LockResult::Busy: return LockState::Busy;
    case LockResult::Unlockable: return LockState::Held;
  }
  return LockState::Held;
}

void UnlockAllFolders() { g_held.clear(); }

void PauseBriefly() { WaitBriefly(); }
