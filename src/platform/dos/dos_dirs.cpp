#include "platform/dos/dos_dirs.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_table.h"
#include "platform/dos/file_checks.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/path_resolver.h"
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

std::string NamesOf(const std::vector<FolderStep>& folders) {
  std::string names;
  for (std::size_t i = 1; i < folders.size(); ++i) {
    if (i > 1) names += '/';
    names += folders[i].name;
  }
  return names;
}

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
  // The new current directory: the folders on the way, and the one named.
  std::vector<FolderStep> folders = std::move(where.way);
  if (!where.by_steps) {
    FolderStep named;
    named.name = where.name;
    named.safe_for_writing = where.safe_for_writing;
    HeldFolder entered;
    if (ErrorNumber e = EnterFolder(*folders.back().folder, where.name, entered, named.safe_for_writing); e != kOk)
      return e;
    named.folder = Share(std::move(entered));
    folders.push_back(std::move(named));
  }
  // The host says whether the directory can be entered.
  if (ErrorNumber e = EnterAsWorkingFolder(*folders.back().folder); e != kOk) {
    SyncHostWorkingDir();
    return e;
  }
  const int drive = where.drive;
  t.cwd[drive] = NamesOf(folders);
  t.folders[drive] = std::move(folders);
  return kOk;
}

ErrorNumber RemoveDir(std::string_view path) {
  BeginOperation(path);
  if (path.size() > kDirPathMax) return TooLong();
  if (path.empty()) return NoteReason(kPathNotFound, "Path not found (no name given)");
  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Directory, where); e != kOk) return e;
  if (!where.found) return NoteHostFailure(kPathNotFound, ENOENT);
  // A link is no folder to remove, whatever it leads to.
  if (where.facts.kind != EntryKind::Folder) return NoteHostFailure(kPathNotFound, ENOTDIR);

  const DriveTable& t = Drives();
  const std::vector<FolderStep>& current = t.folders[where.drive];
  if (!current.empty() && current.back().folder->facts.identity == where.facts.identity)
    return NoteReason(kCurrentDirectory, "Cannot remove the current directory");
  if (where.is_root) return NoteReason(kAccessDenied, "Access denied (the drive's root)");
  if (ErrorNumber e = CheckWritableWay(where.safe_for_writing); e != kOk) return e;
  // Through the folder that holds it, and only while the name still is the
  // folder the way found.
  return RemoveEmptyFolder(where.Folder(), where.name, where.facts.identity);
}

ErrorNumber FlushFolderHolding(std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Entry, where); e != kOk) return e;
  return FlushFolder(where.Folder());
}

ErrorNumber FlushCurrentDir() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current] || t.folders[t.current].empty()) return kInvalidDrive;
  return FlushFolder(*t.folders[t.current].back().folder);
}
