#include "platform/dos/dos_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

std::string GetCurrentDir() {
  const DriveTable& t = Drives();
  std::string text;
  text += static_cast<char>('A' + t.current);
  text += ":\\";
  if (t.current < 0 || t.current >= 26 || !t.present[t.current]) return text;
  // The names the rules in use reach each step by (an emulator's aliases).
  if (std::string dos; DosDirOf(t.current, t.cwd[t.current], dos)) return text + dos;
  for (char c : t.cwd[t.current]) text += c == '/' ? '\\' : c;
  return text;
}

namespace {

[[nodiscard]] ErrorNumber TooLong() { return NoteReason(kPathNotFound, "Path not found (longer than 127 characters)"); }

}  // namespace

ErrorNumber ChangeDir(std::string_view path) {
  BeginOperation(path);
  // A cut path would name another directory than the one asked for.
  if (path.size() > kDirPathMax) return TooLong();
  if (path.empty()) return kOk;
  DriveTable& t = Drives();
  if (path.size() >= 2 && path[1] == ':') {
    const int drive = DriveIndexOf(path[0]);
    if (drive < 0 || !t.present[drive]) return NoteReason(kInvalidDrive, "Invalid drive");
    t.current = drive;
    SyncHostWorkingDir();
    if (path.size() == 2) return kOk;
  }

  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Directory, where); e != kOk) return e;
  if (!where.found) return NoteHostFailure(kPathNotFound, ENOENT);
  // The host says whether the directory can be entered.
  if (host::chdir(where.host.c_str()) != 0) {
    const int e = errno;
    SyncHostWorkingDir();
    return DosErrorOnTheWay(e);
  }
  t.cwd[where.drive] = where.is_root ? std::string() : JoinRelative(where.dir, where.name);
  return kOk;
}

ErrorNumber RemoveDir(std::string_view path) {
  BeginOperation(path);
  if (path.size() > kDirPathMax) return TooLong();
  if (path.empty()) return NoteReason(kPathNotFound, "Path not found (no name given)");
  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Directory, where); e != kOk) return e;
  if (!where.found) return NoteHostFailure(kPathNotFound, ENOENT);
  struct stat target {};
  if (host::stat(where.host.c_str(), &target) != 0) return DosErrorOnTheWay(errno);
  if (!S_ISDIR(target.st_mode)) return NoteHostFailure(kPathNotFound, ENOTDIR);

  const DriveTable& t = Drives();
  struct stat current {};
  if (host::stat(HostPathOf(where.drive, t.cwd[where.drive]).c_str(), &current) == 0 &&
      current.st_dev == target.st_dev && current.st_ino == target.st_ino) {
    return NoteReason(kCurrentDirectory, "Cannot remove the current directory");
  }
  if (where.is_root) return NoteReason(kAccessDenied, "Access denied (the drive's root)");
  if (host::rmdir(where.host.c_str()) != 0) return DosErrorOnTheWay(errno);
  return kOk;
}

ErrorNumber FlushCurrentDir() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current]) return kInvalidDrive;
  return SyncDirectory(HostPathOf(t.current, t.cwd[t.current]));
}
