#include "platform/dos/drive_table.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/charset/ascii_case.h"
#include "platform/dos/dosbox_conf.h"
#include "platform/dos/name_lookup.h"

namespace {

DriveTable g_drives;
std::string g_start_outside;
std::string g_empty_variable;
DriveSources g_sources;

// Walks from the drive's root to its current directory `rest` ("a/b"),
// holding each folder; false where a step cannot be entered.
bool HoldCurrentDirectory(DriveTable& table, int drive, const std::string& rest) {
  std::vector<FolderStep>& folders = table.folders[drive];
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    FolderStep step;
    step.name = rest.substr(start, slash - start);
    step.safe_for_writing = folders.back().safe_for_writing;
    HeldFolder entered;
    if (EnterFolder(*folders.back().folder, step.name, entered, step.safe_for_writing) != kOk) return false;
    step.folder = Share(std::move(entered));
    folders.push_back(std::move(step));
    start = slash + 1;
  }
  return true;
}

// False when the working directory the host gave cannot be looked at, or
// the folders along its name are not the folder the process is in.
bool SetUpDrives(const std::array<std::string, 26>& host_roots, const std::string& host_cwd, bool working_folder) {
  DriveTable table;
  g_start_outside.clear();
  for (int d = 0; d < 26; ++d) {
    if (host_roots[d].empty()) continue;
    FolderStep root;
    std::string real;
    HeldFolder held;
    if (HoldHostFolder(host_roots[d], held, real) != kOk) continue;
    root.folder = Share(std::move(held));
    table.present[d] = true;
    table.root[d] = real == "/" ? std::string() : real;  // "/" stays "/" there so that an existing root is told from none
    table.folders[d].push_back(std::move(root));
  }

  EntryFacts here;
  std::string cwd;
  bool cwd_seen = true;
  if (working_folder) {
    cwd_seen = LookAtWorkingFolder(here, cwd) == kOk;
  } else if (!host_cwd.empty()) {
    HeldFolder held;
    cwd_seen = HoldHostFolder(host_cwd, held, cwd) == kOk;
    here = held.facts;
  }
  if (!cwd_seen) cwd.clear();

  // The drive whose root holds the working directory most closely is current.
  int best = -1;
  std::size_t best_length = 0;
  if (!cwd.empty()) {
    for (int d = 0; d < 26; ++d) {
      if (!table.present[d]) continue;
      const std::string& root = table.root[d];
      const bool inside = cwd == root || (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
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
    if (!HoldCurrentDirectory(table, best, rest) ||
        !(table.folders[best].back().folder->facts.identity == here.identity)) {
      cwd_seen = false;
    }
  } else {
    if (!cwd.empty()) g_start_outside = cwd;
    for (int d = 0; d < 26; ++d) {
      if (table.present[d]) {
        table.current = d;
        break;
      }
    }
  }
  g_drives = std::move(table);
  // The process already is in the folder the table holds as current when
  // that was checked to be its working folder.
  if (!(working_folder && best >= 0 && cwd_seen)) SyncHostWorkingDir();
  return cwd_seen;
}

}  // namespace

DriveTable& Drives() { return g_drives; }

const std::string& StartFolderOutsideDrives() { return g_start_outside; }

const std::string& EmptyDriveVariable() { return g_empty_variable; }

int DriveIndexOf(char letter) {
  letter = AsciiUpper(letter);
  return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

bool InitDrivesFromEnvironment() { return InitDrivesFromSettings(""); }

const DriveSources& DriveSourcesOfTable() { return g_sources; }

namespace {

const char* Setting(const char* name) {
  const char* value = EnvironmentValue(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The folder a configuration's relative folders are taken from.
std::string FolderOfFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsHostFolder(const std::string& path) {
  HeldFolder held;
  std::string real;
  return HoldHostFolder(path, held, real) == kOk;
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
  const char* home = EnvironmentValue("HOME");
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
    if (!IsHostFolder(m.folder)) {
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

// The folder `name` of `in`, entered as a way to a current directory is.
bool EnterStep(const HeldFolder& in, const std::string& name, HeldFolder& out) {
  bool safe = true;
  return EnterFolder(in, name, out, safe) == kOk;
}

}  // namespace

bool InitDrivesFromSettings(const std::string& dosbox_conf) {
  g_sources = DriveSources{};
  g_empty_variable.clear();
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
    std::string upper = "KMSETUP_DRIVE_?", lower = upper;
    upper.back() = static_cast<char>('A' + d);
    lower.back() = static_cast<char>('a' + d);
    const char* value = nullptr;
    std::string origin;
    for (const std::string& name : {upper, lower}) {
      const char* v = EnvironmentValue(name.c_str());
      // Set but empty is a mistake (a script's variable that came out
      // empty), never "unset": C: would silently become "/".
      if (v != nullptr && *v == '\0') {
        g_empty_variable = name;
        g_sources.refusal = name + " is set but empty (unset it, or name drive " +
                            static_cast<char>('A' + d) + ":'s folder)";
        return false;
      }
      if (value == nullptr && v != nullptr) {
        value = v;
        origin = name;
      }
    }
    if (value == nullptr) continue;
    roots[d] = value;
    g_sources.origin[d] = origin;
    any_set = true;
  }
  if (!any_set) {
    DefaultDriveRoots(roots);
    for (int d = 0; d < 26; ++d) {
      if (!roots[d].empty()) g_sources.origin[d] = "the default";
    }
  }

  g_sources.refusal = "no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)";
  if (!SetUpDrives(roots, "", true)) return false;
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
  const DriveTable& t = Drives();
  if (drive < 0 || drive >= 26 || !t.present[drive] || t.folders[drive].empty()) return false;
  // Each step is named as the folder before it lists it: the drive's
  // current directory's folders where the way runs along them, else each
  // entered anew.
  const std::vector<FolderStep>& current = t.folders[drive];
  std::size_t along = 1;
  SharedFolder here = current.front().folder;
  std::size_t at = 0;
  while (at < dir.size()) {
    std::size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    const std::string name = dir.substr(at, slash - at);
    at = slash + 1;
    if (name.empty()) continue;
    const std::string shown = DosNameOf(*here, name);
    if (shown.empty()) {
      dos = name;
      return false;
    }
    if (!dos.empty()) dos += '\\';
    dos += shown;
    if (at >= dir.size()) break;  // the last step need not be entered
    if (along != 0 && along < current.size() && current[along].name == name) {
      here = current[along].folder;
      ++along;
      continue;
    }
    along = 0;
    HeldFolder entered;
    if (!EnterStep(*here, name, entered)) {
      dos = name;
      return false;
    }
    here = Share(std::move(entered));
  }
  return true;
}

void InitDrivesForTest(const std::array<std::string, 26>& roots, const std::string& host_cwd) {
  static_cast<void>(SetUpDrives(roots, host_cwd, false));
}

std::string HostPathOf(int drive, const std::string& dir) {
  const std::string& root = Drives().root[drive];
  if (dir.empty()) return root.empty() ? std::string("/") : root;
  return root + '/' + dir;
}

void SyncHostWorkingDir() {
  const DriveTable& t = Drives();
  if (t.current < 0 || t.current >= 26 || !t.present[t.current] || t.folders[t.current].empty()) return;
  if (EnterAsWorkingFolder(*t.folders[t.current].back().folder) != kOk) {
    // The host stays where it was; the table stays the truth.
  }
}

std::vector<std::intptr_t> DriveRootHandles() {
  const DriveTable& t = Drives();
  std::vector<std::intptr_t> roots;
  std::vector<FileIdentity> seen;
  for (int d = 0; d < 26; ++d) {
    if (!t.present[d] || t.folders[d].empty()) continue;
    const HeldFolder& root = *t.folders[d].front().folder;
    if (std::find(seen.begin(), seen.end(), root.facts.identity) != seen.end()) continue;
    seen.push_back(root.facts.identity);
    roots.push_back(root.handle);
  }
  return roots;
}
