#include "platform/dos/drive_table.h"

#include <string>

#include "platform/charset/ascii_case.h"

namespace {

DriveTable g_drives;
std::string g_start_outside;
std::string g_empty_variable;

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

  HeldFolder here;
  std::string cwd;
  bool cwd_seen = true;
  if (working_folder) {
    cwd_seen = HoldWorkingFolder(here, cwd) == kOk;
  } else if (!host_cwd.empty()) {
    cwd_seen = HoldHostFolder(host_cwd, here, cwd) == kOk;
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
        !(table.folders[best].back().folder->facts.identity == here.facts.identity)) {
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
  SyncHostWorkingDir();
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

bool InitDrivesFromEnvironment() {
  std::array<std::string, 26> roots;
  bool any_set = false;
  g_empty_variable.clear();
  for (int d = 0; d < 26; ++d) {
    std::string upper = "KMSETUP_DRIVE_?", lower = upper;
    upper.back() = static_cast<char>('A' + d);
    lower.back() = static_cast<char>('a' + d);
    const char* value = nullptr;
    for (const std::string& name : {upper, lower}) {
      const char* v = EnvironmentValue(name.c_str());
      // Set but empty is a mistake (a script's variable that came out
      // empty), never "unset": C: would silently become "/".
      if (v != nullptr && *v == '\0') {
        g_empty_variable = name;
        return false;
      }
      if (value == nullptr) value = v;
    }
    if (value == nullptr) continue;
    roots[d] = value;
    any_set = true;
  }
  if (!any_set) roots[2].assign(1, '/');
  if (!SetUpDrives(roots, "", true)) return false;
  for (bool present : g_drives.present) {
    if (present) return true;
  }
  return false;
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
