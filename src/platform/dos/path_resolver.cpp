#include "platform/dos/path_resolver.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_table.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/name_lookup.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

[[nodiscard]] ErrorNumber Malformed() { return NoteReason(kPathNotFound, "Path not found (malformed path)"); }

std::vector<std::string> SplitHostNames(const std::string& dir) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < dir.size()) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    if (slash > start) names.emplace_back(dir, start, slash - start);
    start = slash + 1;
  }
  return names;
}

std::string JoinHostNames(const std::vector<std::string>& names, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += names[i];
  }
  return joined;
}

}  // namespace

ErrorNumber ResolveDosPath(std::string_view path, PathUse use, ResolvedPath& out,
                           bool drive_error_is_15) {
  out = ResolvedPath{};
  const DriveTable& t = Drives();
  if (path.find('\0') != std::string_view::npos) return Malformed();

  int drive = t.current;
  if (path.size() >= 2 && path[1] == ':') {
    drive = DriveIndexOf(path[0]);
    if (drive < 0 || !t.present[drive]) {
      return drive_error_is_15 ? NoteReason(kInvalidDrive, "Invalid drive")
                               : NoteReason(kPathNotFound, "Path not found (no such drive)");
    }
    path.remove_prefix(2);
  }
  if (drive < 0 || drive >= 26 || !t.present[drive]) return NoteReason(kPathNotFound, "Path not found (no such drive)");
  out.drive = drive;

  std::vector<std::string> names;  // host names below the root, as resolved so far
  if (!path.empty() && IsSeparator(path.front())) {
    path.remove_prefix(1);
  } else {
    if (path.empty() && use == PathUse::Entry) return NoteReason(kPathNotFound, "Path not found (no name given)");
    names = SplitHostNames(t.cwd[drive]);
  }

  std::vector<std::string_view> parts;
  if (!path.empty()) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = start;
      while (end < path.size() && !IsSeparator(path[end])) ++end;
      parts.push_back(path.substr(start, end - start));
      if (end == path.size()) break;
      start = end + 1;
    }
  }
  if (!parts.empty() && parts.back().empty()) {
    if (use != PathUse::Directory) return Malformed();
    parts.pop_back();
  }
  for (std::string_view part : parts) {
    if (part.empty()) return Malformed();
  }

  // Steps on the way must be existing directories; "." and ".." are taken
  // by their text, and ".." never climbs above the drive's root.
  bool last_is_name = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    const std::string dir = JoinHostNames(names, names.size());
    std::string host_name;
    bool found = false;
    ErrorNumber error = FindEntry(HostPathOf(drive, dir), part, host_name, found);
    if (error != kOk) return error;
    if (last) {
      out.dir = dir;
      out.name = found ? host_name : std::string(part);
      out.found = found;
      last_is_name = true;
      break;
    }
    if (!found) return NoteHostFailure(kPathNotFound, ENOENT);
    const std::string step = HostPathOf(drive, JoinRelative(dir, host_name));
    struct stat st {};
    // A step the host cannot look at fails for its own reason.
    if (host::stat(step.c_str(), &st) != 0) return DosErrorOnTheWay(errno);
    if (!S_ISDIR(st.st_mode)) return NoteHostFailure(kPathNotFound, ENOTDIR);
    names.push_back(host_name);
  }

  if (!last_is_name) {
    // The path names a directory by its steps alone ("\", ".", "a\..").
    if (names.empty()) {
      out.is_root = true;
      out.found = true;
      out.host = HostPathOf(drive, "");
      return kOk;
    }
    out.name = names.back();
    out.dir = JoinHostNames(names, names.size() - 1);
    struct stat st {};
    out.found = host::lstat(HostPathOf(drive, JoinRelative(out.dir, out.name)).c_str(), &st) == 0;
  }
  out.host = HostPathOf(drive, JoinRelative(out.dir, out.name));
  return kOk;
}
