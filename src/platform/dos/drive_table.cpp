#include "platform/dos/drive_table.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/charset/ascii_case.h"
#include "platform/dos/dosbox_conf.h"
#include "platform/dos/name_lookup.h"
#include "platform/host/host_calls.h"

namespace {

DriveTable g_drives;
std::string g_start_outside;
DriveSources g_sources;

// The resolved host path of `path` (absolute, no "." or "..", no links),
// or "" when it does not resolve. Resolved here through the seam rather
// than by the C library, so that every look at the host can be failed.
std::string RealPathOf(const std::string& path) {
  if (path.empty()) return {};
  std::string pending = path;
  if (pending.front() != '/') {
    char here[4096];
    if (host::getcwd(here, sizeof here) == nullptr) return {};
    pending = std::string(here) + '/' + pending;
  }
  std::string resolved;  // "" stands for "/"
  int links = 0;
  std::size_t at = 0;
  while (at < pending.size()) {
    std::size_t end = pending.find('/', at);
    if (end == std::string::npos) end = pending.size();
    const std::string name = pending.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
      continue;
    }
    const std::string candidate = resolved + '/' + name;
    struct stat st {};
    if (host::lstat(candidate.c_str(), &st) != 0) return {};
    if (!S_ISLNK(st.st_mode)) {
      if (at < pending.size() && !S_ISDIR(st.st_mode)) return {};
      resolved = candidate;
      continue;
    }
    if (++links > 40) return {};  // as the host gives up on a loop
    char target[4096];
    const ssize_t n = host::readlink(candidate.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
    std::string rest = at < pending.size() ? pending.substr(at) : std::string();
    pending = std::string(target, static_cast<std::size_t>(n)) + '/' + rest;
    at = 0;
    if (pending.front() == '/') resolved.clear();
  }
  return resolved.empty() ? std::string("/") : resolved;
}

std::string RootFromHostDir(const std::string& host_dir) {
  std::string real = RealPathOf(host_dir);
  if (real.empty()) return {};
  struct stat st {};
  if (host::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return real;  // "/" stays "/" here so that an existing root is told from none
}

// False when the working directory the host gave cannot be looked at.
bool SetUpDrives(const std::array<std::string, 26>& host_roots, const std::string& host_cwd) {
  DriveTable table;
  g_start_outside.clear();
  for (int d = 0; d < 26; ++d) {
    std::string real = RootFromHostDir(host_roots[d]);
    if (real.empty()) continue;
    table.present[d] = true;
    table.root[d] = real == "/" ? std::string() : real;
  }

  // The drive whose root holds the working directory most closely is current.
  const std::string cwd = RealPathOf(host_cwd);
  const bool cwd_seen = !cwd.empty() || host_cwd.empty();
  int best = -1;
  std::size_t best_length = 0;
  if (!cwd.empty()) {
    for (int d = 0; d < 26; ++d) {
      if (!table.present[d]) continue;
      const std::string& root = table.root[d];
      const bool inside = cwd == root || (cwd.size() > root.size() &&
                                          cwd.compare(0, root.size(), root) == 0 &&
                                          cwd[root.size()] == '/');
      if (inside && (best < 0 || root.size() > best_length)) {
        best = d;
        best_length = root.size();
      }
    }
  }
  if (best >= 0) {
    table.current = best;
    std::string rest = cwd.substr(best_length);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    table.cwd[best] = rest;
  } else {
    if (!cwd.empty()) g_start_outside = cwd;
    for (int d = 0; d < 26; ++d) {
      if (table.present[d]) {
        table.current = d;
        break;
      }
    }
  }
  g_drives = table;
  SyncHostWorkingDir();
  return cwd_seen;
}

}  // namespace

DriveTable& Drives() { return g_drives; }

const std::string& StartFolderOutsideDrives() { return g_start_outside; }

std::string ResolvedHostPath(const std::string& path) { return RealPathOf(path); }

int DriveIndexOf(char letter) {
  letter = AsciiUpper(letter);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

bool InitDrivesFromEnvironment() { return InitDrivesFromSettings(""); }

const DriveSources& DriveSourcesOfTable() { return g_sources; }

namespace {

const char* Setting(const char* name) {
  const char* value = host::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The folder a configuration's relative folders are taken from.
std::string FolderOfFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Runs the configuration's mount lines as the emulator does: a letter
// mounted already keeps its first folder until "mount -u", and a folder
// that is not there mounts nothing. False with the refusal when the file
// cannot be read or mounts no drive.
bool DrivesFromDosboxConf(const std::string& path, std::array<std::string, 26>& roots) {
  std::string text, reason;
  if (!ReadDosboxConf(path, text, reason)) {
    g_sources.refusal = "the DOSBox configuration " + path + " cannot be read: " + reason;
    return false;
  }
  const char* home = host::getenv("HOME");
  const DosboxAutoexec conf = ParseDosboxConf(text, FolderOfFile(path), home != nullptr ? home : "");
  std::vector<DosboxLineNote> notes = conf.notes;
  std::array<int, 26> mounted_at{};
  std::string last_failure;
  for (const DosboxMount& m : conf.mounts) {
    const std::string where = path + ":" + std::to_string(m.line);
    const std::string letter(1, static_cast<char>('A' + m.drive));
    if (m.unmount) {
      roots[m.drive].clear();
      mounted_at[m.drive] = 0;
      g_sources.origin[m.drive].clear();
      continue;
    }
    if (mounted_at[m.drive] != 0) {
      notes.push_back({m.line, letter + ": is mounted already (line " + std::to_string(mounted_at[m.drive]) +
                                   "), and the emulator keeps that one"});
      continue;
    }
    if (RootFromHostDir(m.folder).empty()) {
      last_failure = where + ": " + m.text + ": " + m.folder + " is no folder";
      notes.push_back({m.line, m.text + ": " + m.folder + " is no folder"});
      continue;
    }
    if (m.relative)
      notes.push_back({m.line, letter + ": has a relative folder, taken from the configuration's folder " +
                                   "(the emulator takes it from the folder it is started in)"});
    roots[m.drive] = m.folder;
    mounted_at[m.drive] = m.line;
    g_sources.origin[m.drive] = where;
  }
  std::stable_sort(notes.begin(), notes.end(),
                   [](const DosboxLineNote& a, const DosboxLineNote& b) { return a.line < b.line; });
  for (const DosboxLineNote& note : notes)
    g_sources.notes.push_back(path + ":" + std::to_string(note.line) + ": " + note.text);
  for (int d = 0; d < 26; ++d)
    if (mounted_at[d] != 0) return true;
  g_sources.refusal = last_failure.empty()
                          ? "the DOSBox configuration " + path + " mounts no drive (no mount line in its [autoexec])"
                          : last_failure + ", and no line of the configuration mounts a drive";
  return false;
}

}  // namespace

bool InitDrivesFromSettings(const std::string& dosbox_conf) {
  g_sources = DriveSources{};
  std::array<std::string, 26> roots;
  SetNameRules(NameRules::Host);
  std::string conf = dosbox_conf;
  if (conf.empty()) {
    if (const char* value = Setting("KMSETUP_DOSBOX_CONF")) conf = value;
  }
  if (const char* names = Setting("KMSETUP_NAMES")) {
    if (std::string_view(names) != "dosbox") {
      g_sources.refusal = std::string("KMSETUP_NAMES=") + names + " names no rules (the one value is dosbox)";
      return false;
    }
    SetNameRules(NameRules::Dosbox);
  }
  if (!conf.empty()) {
    g_sources.dosbox_conf = conf;
    SetNameRules(NameRules::Dosbox);
    if (!DrivesFromDosboxConf(conf, roots)) return false;
  }

  bool any_set = !conf.empty();
  for (int d = 0; d < 26; ++d) {
    char upper[] = "KMSETUP_DRIVE_?";
    char lower[] = "KMSETUP_DRIVE_?";
    upper[sizeof upper - 2] = static_cast<char>('A' + d);
    lower[sizeof lower - 2] = static_cast<char>('a' + d);
    const char* value = Setting(upper);
    const char* name = upper;
    if (value == nullptr) {
      value = Setting(lower);
      name = lower;
    }
    if (value == nullptr) continue;
    roots[d] = value;
    g_sources.origin[d] = name;
    any_set = true;
  }
  if (!any_set) {
    roots[2].assign(1, '/');
    g_sources.origin[2] = "the default";
  }

  g_sources.refusal = "no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)";
  // A working directory the host will not name is one that cannot be
  // looked at: no guess.
  char* here = host::getcwd(nullptr, 0);
  if (here == nullptr) return false;
  const std::string cwd = here;
  std::free(here);
  if (!SetUpDrives(roots, cwd)) return false;
  bool any = false;
  for (int d = 0; d < 26; ++d) {
    if (!g_drives.present[d]) g_sources.origin[d].clear();
    any = any || g_drives.present[d];
  }
  if (!any) return false;
  g_sources.refusal.clear();
  // Where the emulator cannot open the start folder by any name, the
  // uninstall could not work on it, nor the game find what it wrote.
  std::string dos;
  if (g_start_outside.empty() && !DosDirOf(g_drives.current, g_drives.cwd[g_drives.current], dos)) {
    g_sources.refusal = "the start folder " + HostPathOf(g_drives.current, g_drives.cwd[g_drives.current]) +
                        " has a name dosbox cannot open (" + dos + ")";
    return false;
  }
  return true;
}

bool DosDirOf(int drive, const std::string& dir, std::string& dos) {
  dos.clear();
  std::string walked;
  std::size_t at = 0;
  while (at < dir.size()) {
    std::size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    const std::string name = dir.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    const std::string shown = DosNameOf(HostPathOf(drive, walked), name);
    if (shown.empty()) {
      dos = name;
      return false;
    }
    if (!dos.empty()) dos += '\\';
    dos += shown;
    walked = walked.empty() ? name : walked + '/' + name;
  }
  return true;
}

void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd) {
  static_cast<void>(SetUpDrives(roots, host_cwd));
}

std::string HostPathOf(int drive, const std::string& dir) {
  const std::string& root = Drives().root[drive];
  if (dir.empty()) return root.empty() ? std::string("/") : root;
  return root + '/' + dir;
}

void SyncHostWorkingDir() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current]) return;
  if (host::chdir(HostPathOf(t.current, t.cwd[t.current]).c_str()) != 0) {
    // The host stays where it was; the table stays the truth.
  }
}

std::vector<std::string> DriveRoots() {
  const DriveTable& t = Drives();
  std::vector<std::string> roots;
  for (int d = 0; d < 26; ++d) {
    if (!t.present[d]) continue;
    const std::string root = t.root[d].empty() ? std::string("/") : t.root[d];
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  return roots;
}
