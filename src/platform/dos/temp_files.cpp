#include "platform/dos/temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/host_errors.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

constexpr std::string_view kMark = ".kmsetup-";
constexpr int kNameAttempts = 100;

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ".<name>.kmsetup-<pid>-<n>" in `dir`: hidden, and telling which run made it.
std::string TempNameIn(const std::string& dir, const std::string& for_name) {
  static unsigned serial = 0;
  return JoinRelative(dir, "." + for_name + std::string(kMark) + std::to_string(host::getpid()) + "-" +
                               std::to_string(++serial));
}

// The process a name of the program's naming was made by; 0 for any other name.
pid_t MakerOf(std::string_view name) {
  if (name.empty() || name.front() != '.') return 0;
  const std::size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  long pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    if (i < dash && pid < 100000000) pid = pid * 10 + (rest[i] - '0');
  }
  return static_cast<pid_t>(pid);
}

// Gives the unnamed file a name of the program's naming, beside its target.
ErrorNumber NameUnnamed(TempFile& t) {
  const std::string self = ProcPathOf(t.fd);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TempNameIn(t.dir, t.for_name);
    if (host::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      t.path = name;
      return kOk;
    }
    if (errno != EEXIST) return HostError(HostOp::Other);
  }
  return NoteReason(kAccessDenied, "Access denied (no free temporary name)");
}

}  // namespace

ErrorNumber OpenTempFile(const std::string& dir, const std::string& for_name, mode_t mode, TempFile& t) {
  t = TempFile{};
  t.dir = dir;
  t.for_name = for_name;
  int fd = host::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd >= 0) {
    // It is linked in through /proc later; without /proc, a named file.
    struct stat st {};
    if (host::lstat(ProcPathOf(fd).c_str(), &st) == 0) {
      t.fd = fd;
      return kOk;
    }
    host::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return DosErrorOnTheWay(errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TempNameIn(dir, for_name);
    fd = host::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      t.fd = fd;
      t.path = name;
      return kOk;
    }
    if (errno != EEXIST) return DosErrorOnTheWay(errno);
  }
  return NoteReason(kAccessDenied, "Access denied (no free temporary name)");
}

ErrorNumber CommitTempFile(TempFile& t, const std::string& target) {
  ErrorNumber error = host::fsync(t.fd) == 0 ? kOk : HostError(HostOp::Write);
  if (error == kOk && t.path.empty()) error = NameUnnamed(t);
  if (host::close(t.fd) != 0 && error == kOk && errno != EINTR) error = HostError(HostOp::Write);
  t.fd = -1;
  if (error == kOk && host::rename(t.path.c_str(), target.c_str()) != 0) error = HostError(HostOp::Other);
  if (error != kOk) {
    if (!t.path.empty()) host::unlink(t.path.c_str());
    t.path.clear();
    return error;
  }
  t.path.clear();
  return SyncDirectory(t.dir);
}

void DropTempFile(TempFile& t) {
  if (t.fd >= 0) host::close(t.fd);
  if (!t.path.empty()) host::unlink(t.path.c_str());
  t.fd = -1;
  t.path.clear();
}

void RemoveStrayTemporaries(const std::string& dir) {
  std::vector<std::pair<std::string, pid_t>> found;
  DIR* listing = host::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = host::readdir(listing)) {
    if (const pid_t maker = MakerOf(entry->d_name); maker > 0) found.emplace_back(entry->d_name, maker);
  }
  host::closedir(listing);
  const pid_t self = host::getpid();
  for (const auto& [name, maker] : found) {
    // A process that is still there (or that may not be signalled) keeps its file.
    if (maker == self || host::kill(maker, 0) == 0 || errno != ESRCH) continue;
    const std::string path = JoinRelative(dir, name);
    struct stat st {};
    if (host::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    host::unlink(path.c_str());
  }
}
