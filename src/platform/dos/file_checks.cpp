#include "platform/dos/file_checks.h"

#include <cerrno>

#include "platform/dos/dos_files.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/host/host_calls.h"

ErrorNumber CheckErasable(const ResolvedPath& where, struct stat& st) {
  if (where.is_root) return kAccessDenied;
  if (!where.found) return kFileNotFound;
  if (host::stat(where.host.c_str(), &st) != 0) {
    // A link that leads nowhere is still an entry that can go.
    if (host::lstat(where.host.c_str(), &st) != 0) return HostError(HostOp::Other);
  }
  if (S_ISDIR(st.st_mode)) return kAccessDenied;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return kAccessDenied;
  if (IsReadOnlyMode(st.st_mode)) return kAccessDenied;
  return kOk;
}

ErrorNumber ResolveFilePath(std::string_view path, ResolvedPath& where) {
  // A cut path would name another file than the one asked for.
  if (path.size() > kFilePathMax) return kPathNotFound;
  return ResolveDosPath(path, PathUse::Entry, where);
}

ErrorNumber CheckOpenable(const ResolvedPath& where, bool for_writing) {
  if (where.is_root) return kAccessDenied;
  if (!where.found) return kFileNotFound;
  struct stat st {};
  if (host::stat(where.host.c_str(), &st) != 0) return HostError(HostOp::Other);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (for_writing && IsReadOnlyMode(st.st_mode)) return kAccessDenied;
  return kOk;
}

ErrorNumber CheckOpenedIsFile(int fd) {
  struct stat st {};
  if (host::fstat(fd, &st) != 0) return HostError(HostOp::Other);
  return S_ISREG(st.st_mode) ? kOk : kAccessDenied;
}

ErrorNumber CheckReplaceable(const ResolvedPath& where, bool& leftover) {
  leftover = false;
  if (where.is_root) return kAccessDenied;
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
    if (host::stat(where.host.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return kAccessDenied;
    leftover = true;
    return kOk;
  }
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  if (IsReadOnlyMode(st.st_mode)) return kAccessDenied;
  leftover = true;
  return kOk;
}

std::string HostDirOf(const ResolvedPath& where) { return HostPathOf(where.drive, where.dir); }
