#include "platform/dos/folder_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos/drive_table.h"
#include "platform/dos/file_checks.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/temp_files.h"
#include "platform/host/host_calls.h"

namespace {

struct HeldLock {
  int fd;
  dev_t dev;
  ino_t ino;
};
std::vector<HeldLock> g_held;


// The host folders of the file at `path`: its own, and with `follow_link`
// that of the file a link there resolves to ("" where it does not).
bool FoldersOf(std::string_view path, bool follow_link, std::string& own, std::string& linked) {
  ResolvedPath where;
  if (ResolveFilePath(path, where) != kOk || where.is_root) return false;
  own = HostDirOf(where);
  linked.clear();
  struct stat st {};
  if (follow_link && where.found && host::lstat(where.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::string real = ResolvedHostPath(where.host);
    if (!real.empty()) linked = HostFolderOf(real);
  }
  return true;
}

}  // namespace

LockState TryLockFolderOf(std::string_view path, bool follow_link) {
  std::string own, linked;
  if (!FoldersOf(path, follow_link, own, linked)) return LockState::Held;
  const std::string& folder = linked.empty() ? own : linked;
  const int fd = host::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LockState::Held;
  struct stat st {};
  if (host::fstat(fd, &st) != 0) {
    host::close(fd);
    return LockState::Held;
  }
  for (const HeldLock& held : g_held) {
    // A second lock on the same folder would wait for this run's own.
    if (held.dev == st.st_dev && held.ino == st.st_ino) {
      host::close(fd);
      return LockState::Held;
    }
  }
  if (host::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    host::close(fd);
    return busy ? LockState::Busy : LockState::Held;
  }
  g_held.push_back({fd, st.st_dev, st.st_ino});
  return LockState::Held;
}

void UnlockAllFolders() {
  for (const HeldLock& held : g_held) host::close(held.fd);
  g_held.clear();
}

void PauseBriefly() { host::poll(nullptr, 0, 100); }

void RemoveStrayTemporariesBeside(std::string_view path) {
  std::string own, linked;
  if (!FoldersOf(path, true, own, linked)) return;
  RemoveStrayTemporaries(own);
  if (!linked.empty() && linked != own) RemoveStrayTemporaries(linked);
}
