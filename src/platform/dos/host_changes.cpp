#include "platform/dos/host_changes.h"

#include <algorithm>
#include <deque>

#include "platform/dos/dos_dirs.h"

namespace {

struct Noted {
  std::string dos, host;
  bool folder = false;
  bool existed = false;   // before the run
  bool present = false;   // now
  bool changed = false;   // written, gone or removed since
  bool only_appended = true;
  long first_change = 0;    // the place of its first change in the run
  std::string before, now;  // a dry run's bytes
};

bool g_dry = false;
long g_changes = 0;
// A deque: entries stay where they are while more are noted.
std::deque<Noted> g_noted;

Noted* Find(const std::string& host) {
  for (Noted& n : g_noted)
    if (n.host == host) return &n;
  return nullptr;
}

// Files are noted when they are opened, which may come long before they
// change (a file opened to append to at the end): the log goes by changes.
void MarkChanged(Noted& n) {
  if (!n.changed) n.first_change = ++g_changes;
  n.changed = true;
}

}  // namespace

void SetDryRun(bool on) { g_dry = on; }
bool DryRun() { return g_dry; }

void NoteFileBefore(std::string_view dos_path, const std::string& host_path, bool existed, std::string_view old_text) {
  if (Find(host_path) != nullptr) return;
  Noted n;
  n.dos = dos_path.empty() ? std::string() : FullDosPath(dos_path);
  n.host = host_path;
  n.existed = n.present = existed;
  if (g_dry) n.before = n.now = old_text;
  g_noted.push_back(std::move(n));
}

void NoteFileWritten(const std::string& host_path, bool appended, std::string_view text) {
  Noted* n = Find(host_path);
  if (n == nullptr) return;
  // Appended to a file that was not there before the run is a file made.
  if (!appended || !n->present) n->only_appended = false;
  n->present = true;
  MarkChanged(*n);
  if (g_dry) n->now = text;
}

void NoteFileGone(const std::string& host_path) {
  Noted* n = Find(host_path);
  if (n == nullptr) return;
  n->present = false;
  MarkChanged(*n);
  n->only_appended = false;
  n->now.clear();
}

void NoteFolderRemoved(std::string_view dos_path, const std::string& host_path) {
  Noted n;
  n.dos = FullDosPath(dos_path);
  n.host = host_path;
  n.folder = n.existed = true;
  MarkChanged(n);
  g_noted.push_back(std::move(n));
}

bool HeldAsGone(const std::string& host_path) {
  const Noted* n = g_dry ? Find(host_path) : nullptr;
  return n != nullptr && !n->folder && n->changed && !n->present;
}

const std::string* HeldText(const std::string& host_path) {
  const Noted* n = g_dry ? Find(host_path) : nullptr;
  return n != nullptr && n->changed && n->present ? &n->now : nullptr;
}

bool HoldsHeldFile(const std::string& folder_host_path) {
  if (!g_dry) return false;
  const std::string prefix = folder_host_path + '/';
  for (const Noted& n : g_noted) {
    if (n.folder || !n.present || n.existed || !n.host.starts_with(prefix)) continue;
    if (n.host.find('/', prefix.size()) == std::string::npos) return true;
  }
  return false;
}

std::vector<HostChange> HostChanges() {
  std::vector<const Noted*> changed;
  for (const Noted& n : g_noted)
    if (n.changed && (n.existed || n.present)) changed.push_back(&n);
  std::stable_sort(changed.begin(), changed.end(),
                   [](const Noted* a, const Noted* b) { return a->first_change < b->first_change; });
  std::vector<HostChange> changes;
  for (const Noted* n : changed) {
    HostChangeKind kind = HostChangeKind::Replaced;
    if (n->folder) {
      kind = HostChangeKind::FolderRemoved;
    } else if (!n->present) {
      kind = HostChangeKind::Deleted;
    } else if (!n->existed) {
      kind = HostChangeKind::Made;
    } else if (n->only_appended) {
      kind = HostChangeKind::Appended;
    }
    changes.push_back({kind, n->dos, n->host, n->before, n->now});
  }
  return changes;
}

void ForgetHostChanges() {
  g_noted.clear();
  g_changes = 0;
  g_dry = false;
}
