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
    if (held.facts.identity == folder->facts.identity) {
      KeepResolution(path, where);
      return LockState::Held;
    }
  }
  HeldFolder lock;
  const LockResult result = LockFolder(*folder, lock);
  if (result == LockResult::Busy) return LockState::Busy;
  if (result == LockResult::Locked) g_held.push_back(std::move(lock));
  // What is read next under the lock looks no further.
  KeepResolution(path, where);
  return LockState::Held;
}

void UnlockAllFolders() { g_held.clear(); }

void PauseBriefly() { WaitBriefly(); }
