/*
 * Maps drive letters to host directories and turns DOS paths into host paths, whatever the letter
 * case of their names. Setup reads the roots, builds a fresh table, picks the current drive from
 * the host's working directory and then moves the process to match. Resolution starts from that
 * table, walks the path one name at a time against the host's directories and collects the host
 * spelling of each step. Both halves share one table without locking, and setup has to come first:
 * until then no drive is present and every path fails.
 */
#include "platform/drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host_errors.h"
#include "platform/host_paths.h"

namespace {

DriveTable g_drives;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Only ASCII a to z is folded; any other byte has to match exactly, so accented letters in UTF-8
// names stay case-sensitive.
char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The resolved host path of `path`, or "" when it does not resolve.
std::string RealPathOf(const std::string& path) {
  if (path.empty()) return {};
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string result(real);
  std::free(real);
  return result;
}

std::string RootFromHostDir(const std::string& host_dir) {
  std::string real = RealPathOf(host_dir);
  if (real.empty()) return {};
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return real;  // "/" stays "/" here so that an existing root is told from none
}

// Works on a local table and assigns it at the end, so nothing of an earlier setup survives. The
// root "/" is stored as "", which lets HostPathOf put '/' before a directory without doubling it:
// "" and "a" give "/a".
void SetUpDrives(const std::array<std::string, 26>& host_roots, const std::string& host_cwd) {
  DriveTable table;
  for (int d = 0; d < 26; ++d) {
    std::string real = RootFromHostDir(host_roots[d]);
    if (real.empty()) continue;
    table.present[d] = true;
    table.root[d] = real == "/" ? std::string() : real;
  }

  // The drive whose root holds the working directory most closely is current.
  const std::string cwd = RealPathOf(host_cwd);
  int best = -1;
  std::size_t best_length = 0;
  if (!cwd.empty()) {
    for (int d = 0; d < 26; ++d) {
      if (!table.present[d]) continue;
      const std::string& root = table.root[d];
      // The byte after the root must be '/', or "/srv/dosx" would count as lying inside
      // "/srv/dos". A root of "" passes for any absolute directory.
      const bool inside = cwd == root || (cwd.size() > root.size() &&
                                          cwd.compare(0, root.size(), root) == 0 &&
                                          cwd[root.size()] == '/');
      // The longest root wins, and on equal length the lowest letter. The test on `best` is needed
      // for a root of "", whose length 0 could never exceed the initial 0.
      if (inside && (best < 0 || root.size() > best_length)) {
        best = d;
        best_length = root.size();
      }
    }
  }
  if (best >= 0) {
    table.current = best;
    // With root "/srv/dos", the directory "/srv/dos/a/b" leaves "/a/b", stored as "a/b".
    std::string rest = cwd.substr(best_length);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    table.cwd[best] = rest;
  } else {
    // No root holds the working directory, or it is unknown: the first drive present becomes
    // current, at its root, and SyncHostWorkingDir then tries to move the process there.
    for (int d = 0; d < 26; ++d) {
      if (table.present[d]) {
        table.current = d;
        break;
      }
    }
  }
  g_drives = table;
  SyncHostWorkingDir();
}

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

// `count` must not exceed the number of names; passing one less gives the parent directory.
std::string JoinHostNames(const std::vector<std::string>& names, std::size_t count) {
  std::string joined;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) joined += '/';
    joined += names[i];
  }
  return joined;
}

// Finds `name` in the host directory `host_dir`: the exact name first, else
// the case-insensitive match that sorts first by bytes, so the choice never
// depends on the order the host lists the directory in.
ErrorNumber FindEntry(const std::string& host_dir, std::string_view name, std::string& host_name,
                      bool& found) {
  found = false;
  std::string exact = host_dir;
  if (exact.back() != '/') exact += '/';
  exact += name;
  struct stat st {};
  // lstat looks at the entry itself, so a link whose target is gone still counts as found.
  if (lstat(exact.c_str(), &st) == 0) {
    host_name.assign(name);
    found = true;
    return kOk;
  }
  // Only a missing exact name leads to the scan of the directory; any other failure is reported at
  // once.
  if (errno != ENOENT) return DosErrorOnTheWay(errno);

  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return DosErrorOnTheWay(errno);
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!SameNameIgnoringCase(candidate, name)) continue;
    // For "Readme" beside "README" and "readme", "README" is chosen, since 'E' sorts before 'e'.
    if (!found || candidate < std::string_view(best)) {
      best.assign(candidate);
      found = true;
    }
  }
  closedir(dir);
  if (found) host_name = best;
  return kOk;
}

}  // namespace

DriveTable& Drives() { return g_drives; }

int DriveIndexOf(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::string JoinRelative(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir + '/' + name;
}

// `drive` indexes the table unchecked, so callers must have made sure it is 0 to 25. The result is
// never empty.
std::string HostPathOf(int drive, const std::string& dir) {
  const std::string& root = g_drives.root[drive];
  if (dir.empty()) return root.empty() ? std::string("/") : root;
  return root + '/' + dir;
}

void SyncHostWorkingDir() {
  const DriveTable& t = g_drives;
  if (t.current < 0 || t.current >= 26 || !t.present[t.current]) return;
  if (chdir(HostPathOf(t.current, t.cwd[t.current]).c_str()) != 0) {
    // The host stays where it was; the table stays the truth.
  }
}

bool InitDrivesFromEnvironment() {
  std::array<std::string, 26> roots;
  bool any_set = false;
  for (int d = 0; d < 26; ++d) {
    char upper[] = "KMSETUP_DRIVE_?";
    char lower[] = "KMSETUP_DRIVE_?";
    // sizeof counts the terminating zero, so size minus 2 is the '?'.
    upper[sizeof upper - 2] = static_cast<char>('A' + d);
    lower[sizeof lower - 2] = static_cast<char>('a' + d);
    const char* value = std::getenv(upper);
    if (value == nullptr || *value == '\0') value = std::getenv(lower);
    // An empty variable counts as unset. One that names no usable directory still counts as set:
    // it rules out the "/" default below, and the function can then return false.
    if (value == nullptr || *value == '\0') continue;
    roots[d] = value;
    any_set = true;
  }
  if (!any_set) roots[2].assign(1, '/');

  std::string cwd;
  if (char* here = getcwd(nullptr, 0)) {
    cwd = here;
    std::free(here);
  }
  SetUpDrives(roots, cwd);
  for (bool present : g_drives.present) {
    if (present) return true;
  }
  return false;
}

void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd) {
  SetUpDrives(roots, host_cwd);
}

ErrorNumber ResolveDosPath(std::string_view path, PathUse use, ResolvedPath& out,
                           bool drive_error_is_15) {
  out = ResolvedPath{};
  const DriveTable& t = g_drives;
  // Host calls stop at a zero byte, so a path holding one would reach a different, shorter name.
  if (path.find('\0') != std::string_view::npos) return kPathNotFound;

  int drive = t.current;
  if (path.size() >= 2 && path[1] == ':') {
    drive = DriveIndexOf(path[0]);
    if (drive < 0 || !t.present[drive]) return drive_error_is_15 ? kInvalidDrive : kPathNotFound;
    path.remove_prefix(2);
  }
  if (drive < 0 || drive >= 26 || !t.present[drive]) return kPathNotFound;
  out.drive = drive;

  std::vector<std::string> names;  // host names below the root, as resolved so far
  if (!path.empty() && IsSeparator(path.front())) {
    path.remove_prefix(1);
  } else {
    // An empty rest, as in "C:", means the drive's current directory, which only a Directory use
    // may name. "C:a" likewise starts from that directory, "C:\a" from the root.
    if (path.empty() && use == PathUse::Entry) return kPathNotFound;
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
  // "a\" splits into "a" and "", and the empty tail is dropped for a directory. Any empty part
  // still left, as from "a\\b", fails below.
  if (!parts.empty() && parts.back().empty()) {
    if (use != PathUse::Directory) return kPathNotFound;
    parts.pop_back();
  }
  for (std::string_view part : parts) {
    if (part.empty()) return kPathNotFound;
  }

  // Steps on the way must be existing directories; "." and ".." are taken
  // by their text, and ".." never climbs above the drive's root.
  bool last_is_name = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      // Goes back by name without asking the host, so after a linked directory it returns to the
      // folder that holds the link. In "a\.." the step "a" has still been checked by then.
      if (!names.empty()) names.pop_back();
      continue;
    }
    const std::string dir = JoinHostNames(names, names.size());
    std::string host_name;
    bool found = false;
    ErrorNumber error = FindEntry(HostPathOf(drive, dir), part, host_name, found);
    if (error != kOk) return error;
    // A missing last name is no error, so a caller can use the path for a new entry. With root
    // "/srv/dos" holding "Docs", "C:\docs\new.txt" gives dir "Docs", name "new.txt", found false
    // and host "/srv/dos/Docs/new.txt".
    if (last) {
      out.dir = dir;
      out.name = found ? host_name : std::string(part);
      out.found = found;
      last_is_name = true;
      break;
    }
    if (!found) return kPathNotFound;
    const std::string step = HostPathOf(drive, JoinRelative(dir, host_name));
    struct stat st {};
    // A step the host cannot look at fails for its own reason.
    if (stat(step.c_str(), &st) != 0) return DosErrorOnTheWay(errno);
    if (!S_ISDIR(st.st_mode)) return kPathNotFound;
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
    // Names taken from the drive's current directory were not checked on the way, and the
    // directory may be gone by now, so its existence is asked here.
    out.found = lstat(HostPathOf(drive, JoinRelative(out.dir, out.name)).c_str(), &st) == 0;
  }
  out.host = HostPathOf(drive, JoinRelative(out.dir, out.name));
  return kOk;
}
