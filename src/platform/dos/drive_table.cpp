#include "platform/dos/drive_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/dos/host_paths.h"

namespace {

DriveTable g_drives;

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

}  // namespace

DriveTable& Drives() { return g_drives; }

int DriveIndexOf(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return -1;
}

bool InitDrivesFromEnvironment() {
  std::array<std::string, 26> roots;
  bool any_set = false;
  for (int d = 0; d < 26; ++d) {
    char upper[] = "KMSETUP_DRIVE_?";
    char lower[] = "KMSETUP_DRIVE_?";
    upper[sizeof upper - 2] = static_cast<char>('A' + d);
    lower[sizeof lower - 2] = static_cast<char>('a' + d);
    const char* value = std::getenv(upper);
    if (value == nullptr || *value == '\0') value = std::getenv(lower);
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
