#include "platform/dos/file_checks.h"

#include <cerrno>

#include "platform/dos/dos_limits.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

// The reasons of the DOS rules, for the line that names a failure.
[[nodiscard]] ErrorNumber NotAFileHere(const ResolvedPath& where) {
  return where.is_root ? NoteReason(kAccessDenied, "Access denied (the drive's root)")
                       : NoteHostFailure(kFileNotFound, ENOENT);
}
[[nodiscard]] ErrorNumber ADirectory() { return NoteReason(kAccessDenied, "Access denied (a directory)"); }
[[nodiscard]] ErrorNumber ReadOnly() { return NoteReason(kAccessDenied, "Access denied (read-only)"); }
[[nodiscard]] ErrorNumber NotAFile() {
  return NoteReason(kAccessDenied, "Access denied (a FIFO, device or socket)");
}

}  // namespace

ErrorNumber CheckErasable(const ResolvedPath& where, struct stat& st) {
  if (where.is_root || !where.found) return NotAFileHere(where);
  if (host::stat(where.host.c_str(), &st) != 0) {
    // A link that leads nowhere is still an entry that can go.
    if (host::lstat(where.host.c_str(), &st) != 0) return HostError(HostOp::Other);
  }
  if (S_ISDIR(st.st_mode)) return ADirectory();
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return NotAFile();
  if (IsReadOnlyMode(st.st_mode)) return ReadOnly();
  return kOk;
}

ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where) {
  // A cut path would name another file than the one asked for.
  if (path.size() > kFilePathMax) return NoteReason(kPathNotFound, "Path not found (longer than 79 characters)");
  return ResolveDosPath(path, PathUse::Entry, where);
}

ErrorNumber CheckOpenable(const ResolvedPath& where, bool for_writing) {
  if (where.is_root || !where.found) return NotAFileHere(where);
  struct stat st {};
  if (host::stat(where.host.c_str(), &st) != 0) return HostError(HostOp::Other);
  if (S_ISDIR(st.st_mode)) return ADirectory();
  if (!S_ISREG(st.st_mode)) return NotAFile();
  if (for_writing && IsReadOnlyMode(st.st_mode)) return ReadOnly();
  return kOk;
}

ErrorNumber CheckOpenedIsFile(int fd) {
  struct stat st {};
  if (host::fstat(fd, &st) != 0) return HostError(HostOp::Other);
  return S_ISREG(st.st_mode) ? kOk : NotAFile();
}

ErrorNumber CheckReplaceable(const ResolvedPath& where, bool& leftover) {
  leftover = false;
  if (where.is_root) return NotAFileHere(where);
  if (!where.found) return kOk;
  struct stat st {};
  if (host::lstat(where.host.c_str(), &st) != 0) {
    if (errno == ENOENT) return kOk;  // gone since the path was resolved
    return HostError(HostOp::Other);
  }
  if (S_ISLNK(st.st_mode)) {
    // Only the link goes; what it points at is never opened. A link to a
    // directory lists as a directory, and stays in the way as one.
    struct stat target {};
    if (host::stat(where.host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return ADirectory();
    leftover = true;
    return kOk;
  }
  if (S_ISDIR(st.st_mode)) return ADirectory();
  if (!S_ISREG(st.st_mode)) return NotAFile();
  if (IsReadOnlyMode(st.st_mode)) return ReadOnly();
  leftover = true;
  return kOk;
}

std::string HostDirOf(const ResolvedPath& where) { return HostPathOf(where.drive, where.dir); }
