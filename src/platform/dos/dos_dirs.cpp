#include "platform/dos/dos_dirs.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_table.h"
#include "platform/dos/file_checks.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/last_failure.h"

namespace {

std::string CurrentDirOf(int drive) {
  const DriveTable& t = Drives();
  std::string text;
  text += static_cast<char>('A' + drive);
  text += ":\\";
  if (drive < 0 || drive >= 26 || !t.present[drive]) return text;
  // The names the rules in use reach each step by (an emulator's aliases).
  if (std::string dos; DosDirOf(drive, t.cwd[drive], dos)) return text + dos;
  for (char c : t.cwd[drive]) text += c == '/' ? '\\' : c;
  return text;
}

}  // namespace

std::string GetCurrentDir() { return CurrentDirOf(Drives().current); }

std::string FullDosPath(std::string_view path) {
  int drive = Drives().current;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = DriveIndexOf(rest[0]);
    rest.remove_prefix(2);
  }
  if (drive < 0 || drive >= 26 || !Drives().present[drive]) return std::string(path);
  if (!rest.empty() && (rest.front() == '\\' || rest.front() == '/'))
    return std::string(1, static_cast<char>('A' + drive)) + ":" + std::string(rest);
  std::string full = CurrentDirOf(drive);
  if (full.back() != '\\' && !rest.empty()) full += '\\';
  return full + std::string(rest);
}

std::string HostPathTowards(std::string_view path) {
  ResolvedPath where;
  if (ResolveDosPath(path, PathUse::Directory, where) == kOk) return where.host;
  // The last name off, and the folder before it looked for.
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
  const std::size_t cut = rest.find_last_of("\\/");
  std::string_view parent, name;
  if (cut != std::string_view::npos) {
    parent = rest.substr(0, cut == 0 || (cut == 2 && rest[1] == ':') ? cut + 1 : cut);
    name = rest.substr(cut + 1);
  } else if (rest.size() >= 2 && rest[1] == ':') {
    parent = rest.substr(0, 2);
    name = rest.substr(2);
  } else {
    name = rest;
  }
  if (name.empty()) return {};
  std::string base;
  if (parent.empty()) {
    const DriveTable& t = Drives();
    if (t.current < 0 || t.current >= 26 || !t.present[t.current]) return {};
    base = HostPathOf(t.current, t.cwd[t.current]);
  } else {
    base = HostPathTowards(parent);
  }
  if (base.empty()) return {};
  return base + (base.back() == '/' ? "" : "/") + std::string(name);
}

namespace {

[[nodiscard]] ErrorNumber TooLong() { return NoteReason(kPathNotFound, "Path not found (longer than 127 characters)"); }

// A dry run's folder removal: empty once the files it holds as gone are,
// and none it would have made is left there.
[[nodiscard]] ErrorNumber RemoveHeldEmptyFolder(std::string_view path, const ResolvedPath& where) {
  HeldFolder folder;
  bool safe = where.safe_for_writing;
  if (ErrorNumber e = EnterFolder(where.Folder(), where.name, folder, safe); e != kOk) return e;
  std::vector<std::string> names;
  if (ErrorNumber e = ListFolder(folder, names); e != kOk) return e;
  bool empty = !HoldsHeldFile(where.host);
  for (const std::string& name : names) empty = empty && HeldAsGone(where.host + '/' + name);
  if (!empty) return NoteHostFailure(kAccessDenied, ENOTEMPTY);
  NoteFolderRemoved(path, where.host);
  return kOk;
}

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
    if (drive != t.current) {
      t.current = drive;
      SyncHostWorkingDir();
    }
    if (path.size() == 2) return kOk;
  }

  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Directory, where); e != kOk) return e;
  if (!where.found) return NoteHostFailure(kPathNotFound, ENOENT);
  // The new current directory: the folders on the way, and the one named.
  std::vector<FolderStep> folders = std::move(where.way);
  if (!where.by_steps) {
    // A folder of the current directory, named as it is held and still
    // the folder there, is taken again rather than entered anew.
    const std::vector<FolderStep>& current = t.folders[where.drive];
    const std::size_t at = folders.size();
    const bool along = at < current.size() && current[at].name == where.name &&
                       where.facts.kind == EntryKind::Folder &&
                       current[at].folder->facts.identity == where.facts.identity &&
                       current[at - 1].folder.counted == folders.back().folder.counted;
    if (along) {
      folders.push_back(current[at]);
    } else {
      FolderStep named;
      named.name = where.name;
      named.safe_for_writing = where.safe_for_writing;
      HeldFolder entered;
      if (ErrorNumber e = EnterFolder(*folders.back().folder, where.name, entered, named.safe_for_writing); e != kOk)
        return e;
      named.folder = Share(std::move(entered));
      folders.push_back(std::move(named));
    }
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

namespace {

// RemoveDir; `holder` gets the folder that held the directory once it is gone.
[[nodiscard]] ErrorNumber RemoveDirFrom(std::string_view path, SharedFolder& holder) {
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
  if (DryRun()) return RemoveHeldEmptyFolder(path, where);
  // Through the folder that holds it, and only while the name still is the
  // folder the way found.
  if (ErrorNumber e = RemoveEmptyFolder(where.Folder(), where.name, where.facts.identity); e != kOk) return e;
  NoteFolderRemoved(path, where.host);
  holder = where.Shared();
  return kOk;
}

}  // namespace

ErrorNumber RemoveDir(std::string_view path) {
  SharedFolder holder;
  return RemoveDirFrom(path, holder);
}

ErrorNumber RemoveDirDurably(std::string_view path, ErrorNumber& flushed) {
  SharedFolder holder;
  const ErrorNumber error = RemoveDirFrom(path, holder);
  // A dry run's removal is only held: nothing to flush.
  flushed = error == kOk && holder ? FlushFolder(*holder) : kOk;
  return error;
}

ErrorNumber FlushCurrentDir() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current] || t.folders[t.current].empty()) return kInvalidDrive;
  return FlushFolder(*t.folders[t.current].back().folder);
}
