/*
 * Turns a DOS path, and the facts found about its entry, into kOk or a DOS error number with a
 * noted reason. A path is resolved first, because the later checks judge the facts that resolution
 * or a held file supplies. Those facts can age, so CheckStillTheFile looks at the name again and
 * compares identities. Nothing is kept here between calls.
 */
#include "platform/dos/file_checks.h"

#include <cerrno>

#include "platform/dos/dos_limits.h"
#include "platform/host/last_failure.h"

namespace {

constexpr std::uint32_t kRoot = 0;

[[nodiscard]] ErrorNumber NotAFileHere(const ResolvedPath& where) {
  return where.is_root ? NoteReason(kAccessDenied, "Access denied (the drive's root)")
                       : NoteHostFailure(kFileNotFound, ENOENT);
}

}  // namespace

ErrorNumber ReadOnly() { return NoteReason(kAccessDenied, "Access denied (read-only)"); }
ErrorNumber ADirectory() { return NoteReason(kAccessDenied, "Access denied (a directory)"); }
ErrorNumber NotAFile() { return NoteReason(kAccessDenied, "Access denied (a FIFO, device or socket)"); }
ErrorNumber ChangedUnderItsName() {
  return NoteReason(kAccessDenied, "Access denied (the file changed under its name)");
}

// Device and index are compared, not the name alone, so another plain file renamed into this place
// is refused too.
ErrorNumber CheckStillTheFile(const HeldFolder& in, const std::string& name, const FileIdentity& identity) {
  EntryFacts now;
  if (ErrorNumber e = LookAgain(in, name, now); e != kOk) return e;
  if (now.kind == EntryKind::Absent) return NoteHostFailure(kFileNotFound, ENOENT);
  if (now.kind != EntryKind::File || !(now.identity == identity)) return ChangedUnderItsName();
  return kOk;
}

namespace {

// A cut path would name another file than the one asked for.
[[nodiscard]] ErrorNumber TooLongForAFile() {
  return NoteReason(kPathNotFound, "Path not found (longer than 79 characters)");
}

}  // namespace

ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where) {
  // The limit itself passes: 79 characters go on to be resolved, 80 are refused before any lookup.
  if (path.size() > kFilePathMax) return TooLongForAFile();
  return ResolveDosPath(path, PathUse::Entry, where);
}

ErrorNumber ResolveFilePathUnderLock(std::string_view path, ResolvedPath& where) {
  if (path.size() > kFilePathMax) return TooLongForAFile();
  return ResolveKept(path, where);
}

ErrorNumber CheckWritableWay(bool safe_for_writing) {
  return safe_for_writing ? kOk : NoteReason(kAccessDenied, "Access denied (a link of another user)");
}

// A link has no case of its own and is refused by the default, so for a linked file `entry` must
// describe the link's end.
ErrorNumber CheckOpenable(const ResolvedPath& where, const EntryFacts& entry, bool for_writing) {
  if (where.is_root) return NotAFileHere(where);
  switch (entry.kind) {
    case EntryKind::Absent: return NoteHostFailure(kFileNotFound, ENOENT);
    case EntryKind::Folder: return ADirectory();
    case EntryKind::File: break;
    default: return NotAFile();
  }
  if (for_writing && entry.read_only) return ReadOnly();
  return kOk;
}

ErrorNumber CheckNoForeignNames(const HeldFolder& folder, const EntryFacts& file) {
  const std::uint32_t folder_owner = folder.facts.owner;
  // With two names, a file of owner 0 in a folder of owner 1000 is refused; in a folder of owner 0
  // or of the file's own owner it passes. A file with one name passes whoever owns the folder.
  if (file.names > 1 && folder_owner != kRoot && folder_owner != file.owner)
    return NoteReason(kAccessDenied, "Access denied (a link of another user)");
  return kOk;
}

ErrorNumber CheckReplaceable(const ResolvedPath& where, bool& leftover) {
  leftover = false;
  if (where.is_root) return NotAFileHere(where);
  if (!where.found) return kOk;
  switch (where.facts.kind) {
    case EntryKind::Absent: return kOk;  // gone since the path was resolved
    case EntryKind::Link: {
      // Only the link goes; what it points at is never opened. A link to a
      // directory lists as a directory, and stays in the way as one.
      LinkEnd end;
      // A link that dangles or loops does not end at a folder, so it counts as a leftover that may
      // go.
      if (FollowLink(where.Folder(), where.name, end) == kOk && end.facts.kind == EntryKind::Folder) return ADirectory();
      leftover = true;
      return kOk;
    }
    case EntryKind::Folder: return ADirectory();
    case EntryKind::File: break;
    default: return NotAFile();
  }
  // Tested before `leftover` is set, so a refusal never reports an entry to remove.
  if (where.facts.read_only) return ReadOnly();
  leftover = true;
  return kOk;
}

ErrorNumber ResolveToMakeAnew(std::string_view path, ResolvedPath& where, bool& leftover) {
  leftover = false;
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  // Must follow the resolution, which fills in `safe_for_writing`.
  if (ErrorNumber e = CheckWritableWay(where.safe_for_writing); e != kOk) return e;
  return CheckReplaceable(where, leftover);
}
