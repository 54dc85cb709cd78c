#include "platform/dos/path_resolver.h"

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_table.h"
#include "platform/dos/name_lookup.h"
#include "platform/host/last_failure.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

[[nodiscard]] ErrorNumber Malformed() { return NoteReason(kPathNotFound, "Path not found (malformed path)"); }

std::string JoinNames(const std::vector<FolderStep>& way, std::size_t count) {
  std::string joined;
  for (std::size_t i = 1; i < count; ++i) {
    if (i > 1) joined += '/';
    joined += way[i].name;
  }
  return joined;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir + '/' + name;
}

struct KeptResolution {
  std::string path;
  ResolvedPath where;
  // The current drive's current directory it was made from, held with it:
  // each drive holds folders of its own.
  SharedFolder current;
};

KeptResolution g_kept;

const SharedFolder* CurrentFolder() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current] || t.folders[t.current].empty()) return nullptr;
  return &t.folders[t.current].back().folder;
}

}  // namespace

void KeepResolution(std::string_view path, const ResolvedPath& where) {
  const SharedFolder* current = CurrentFolder();
  if (current == nullptr) return;
  g_kept.path.assign(path);
  g_kept.where = where;
  g_kept.current = *current;
}

ErrorNumber ResolveKept(std::string_view path, ResolvedPath& out) {
  const SharedFolder* current = CurrentFolder();
  if (current != nullptr && g_kept.current.counted == current->counted && g_kept.path == path) {
    out = g_kept.where;
    return kOk;
  }
  return ResolveDosPath(path, PathUse::Entry, out);
}

const SharedFolder& ResolvedPath::Shared() const {
  const std::size_t holder = by_steps && way.size() > 1 ? way.size() - 2 : way.size() - 1;
  return way[holder].folder;
}

ErrorNumber ResolveDosPath(std::string_view path, PathUse use, ResolvedPath& out, bool drive_error_is_15) {
  g_kept = KeptResolution{};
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
  if (drive < 0 || drive >= 26 || !t.present[drive] || t.folders[drive].empty())
    return NoteReason(kPathNotFound, "Path not found (no such drive)");
  out.drive = drive;

  // The way starts at the root, or runs through the current directory.
  const std::vector<FolderStep>& current = t.folders[drive];
  const bool from_root = !path.empty() && IsSeparator(path.front());
  if (from_root) {
    path.remove_prefix(1);
  } else if (path.empty() && use == PathUse::Entry) {
    return NoteReason(kPathNotFound, "Path not found (no name given)");
  }
  const std::size_t borrowed = from_root ? 1 : current.size();
  out.way.assign(current.begin(), current.begin() + static_cast<std::ptrdiff_t>(borrowed));
  // While the way runs along the current directory's folders, those held
  // folders are taken again rather than entered anew: the folders of the
  // current directory are held for the run, whatever their names lead to
  // meanwhile.
  std::size_t along = borrowed;  // the way is current[0, along)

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
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      if (out.way.size() > 1) {
        if (along == out.way.size()) --along;
        out.way.pop_back();
      }
      continue;
    }
    // A step spelt as the current directory's folder there was spelt is
    // that held folder without a look (the host's rules find the exact name
    // first).
    if (!last && along == out.way.size() && along < current.size() && current[along].name == part &&
        CurrentNameRules() == NameRules::Host) {
      out.way.push_back(current[along]);
      ++along;
      continue;
    }
    const FolderStep& here = out.way.back();
    std::string host_name;
    EntryFacts facts;
    if (ErrorNumber e = FindEntry(*here.folder, part, host_name, facts); e != kOk) return e;
    if (last) {
      out.dir = JoinNames(out.way, out.way.size());
      out.name = host_name;
      out.facts = facts;
      out.found = facts.kind != EntryKind::Absent;
      out.safe_for_writing = here.safe_for_writing;
      out.host = HostPathOf(drive, Join(out.dir, out.name));
      return kOk;
    }
    if (facts.kind == EntryKind::Absent) return NoteHostFailure(kPathNotFound, ENOENT);
    if (along == out.way.size() && along < current.size() && current[along].name == host_name) {
      out.way.push_back(current[along]);
      ++along;
      continue;
    }
    FolderStep step;
    step.name = host_name;
    step.safe_for_writing = here.safe_for_writing;
    HeldFolder entered;
    if (ErrorNumber e = EnterFolder(*here.folder, host_name, entered, step.safe_for_writing); e != kOk) return e;
    step.folder = Share(std::move(entered));
    out.way.push_back(std::move(step));
  }

  // The path names a directory by its steps alone ("\", ".", "a\..").
  out.by_steps = true;
  out.found = true;
  out.is_root = out.way.size() == 1;
  const FolderStep& named = out.way.back();
  out.name = named.name;
  out.facts = named.folder->facts;
  out.safe_for_writing = named.safe_for_writing;
  out.dir = JoinNames(out.way, out.way.size() - (out.is_root ? 0 : 1));
  out.host = HostPathOf(drive, Join(out.dir, out.name));
  return kOk;
}
