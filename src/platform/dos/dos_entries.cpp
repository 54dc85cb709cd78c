#include "platform/dos/dos_entries.h"

#include <cerrno>

#include "platform/dos/dos_limits.h"
#include "platform/dos/file_checks.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/last_failure.h"

namespace {

// What the entry is, a link followed (for reading) to what it leads to; a
// link that leads nowhere is taken as itself.
[[nodiscard]] ErrorNumber WhatItLeadsTo(const ResolvedPath& where, EntryFacts& facts, bool& dangling) {
  facts = where.facts;
  dangling = false;
  if (facts.kind != EntryKind::Link) return kOk;
  LinkEnd end;
  if (ErrorNumber e = FollowLink(where.Folder(), where.name, end); e != kOk) return e;
  dangling = end.facts.kind == EntryKind::Absent;
  if (!dangling) facts = end.facts;
  return kOk;
}

// The entry the attribute query just found: the erase that comes right
// after it (a file removed if present) takes it rather than looking again.
struct LookedAt {
  std::string path;
  ResolvedPath where;
  unsigned long operation = 0;
};
LookedAt g_looked;

}  // namespace

ErrorNumber EraseFile(std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  const bool just_looked = g_looked.operation + 1 == OperationsBegun() && g_looked.path == path;
  g_looked.operation = 0;
  if (just_looked) {
    where = std::move(g_looked.where);
  } else if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) {
    return e;
  }
  if (where.is_root) return NoteReason(kAccessDenied, "Access denied (the drive's root)");
  if (!where.found || HeldAsGone(where.host)) return NoteHostFailure(kFileNotFound, ENOENT);
  if (ErrorNumber e = CheckWritableWay(where.safe_for_writing); e != kOk) return e;
  // A link whose end cannot be looked at is erased as itself.
  EntryFacts facts;
  bool dangling = false;
  if (WhatItLeadsTo(where, facts, dangling) != kOk) facts = where.facts;
  if (facts.kind == EntryKind::Folder) return ADirectory();
  if (facts.kind != EntryKind::File && facts.kind != EntryKind::Link) return NotAFile();
  if (facts.read_only && facts.kind == EntryKind::File) return ReadOnly();
  NoteFileBefore(path, where.host, true);
  if (!DryRun()) {
    if (ErrorNumber e = RemoveName(where.Folder(), where.name); e != kOk) return e;
  }
  NoteFileGone(where.host);
  return kOk;
}

ErrorNumber GetEntryAttributes(std::string_view path, unsigned& attributes) {
  BeginOperation(path);
  attributes = 0;
  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Entry, where); e != kOk) return e;
  if (!where.found || HeldAsGone(where.host)) return NoteHostFailure(kFileNotFound, ENOENT);
  EntryFacts facts;
  bool dangling = false;
  if (ErrorNumber e = WhatItLeadsTo(where, facts, dangling); e != kOk) return e;
  if (dangling) return NoteHostFailure(kFileNotFound, ENOENT);
  // A path longer than a file operation's limit is left for the erase to refuse.
  if (path.size() <= kFilePathMax) {
    g_looked.path.assign(path);
    g_looked.where = where;
    g_looked.operation = OperationsBegun();
  }
  if (facts.read_only) attributes |= kAttrReadOnly;
  if (!where.name.empty() && where.name.front() == '.') attributes |= kAttrHidden;
  if (facts.kind == EntryKind::Folder) attributes |= kAttrDirectory;
  if (facts.kind == EntryKind::File) attributes |= kAttrArchive;
  return kOk;
}
