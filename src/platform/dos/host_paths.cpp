#include "platform/dos/host_paths.h"

#include <unistd.h>

#include "platform/dos/drive_table.h"
#include "platform/host/host_calls.h"

namespace {

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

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
