#include "platform/dos/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/file_checks.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

// Gives the file on `fd` the owner and permission bits of `old`; an owner
// the program may not hand out is left as it is.
[[nodiscard]] ErrorNumber TakeOverIdentity(int fd, const struct stat& old) {
  if (host::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) return HostError(HostOp::Other);
  if (host::fchmod(fd, old.st_mode & 07777) != 0) return HostError(HostOp::Other);
  return kOk;
}

// Copies the file on `source_fd` into a fresh file beside the target and
// renames it over the target, for moves the host cannot make by renaming.
[[nodiscard]] ErrorNumber CopyOver(int source_fd, const ResolvedPath& target, const struct stat& old) {
  static unsigned serial = 0;
  const std::string dir = HostDirOf(target);
  std::string temp;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    temp = JoinRelative(dir, "." + target.name + ".kmsetup-" + std::to_string(host::getpid()) + "-" +
                                 std::to_string(++serial));
    out = host::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) return HostError(HostOp::Other);
  }
  if (out < 0) return NoteReason(kAccessDenied, "Access denied (no free temporary name)");

  ErrorNumber error = kOk;
  if (host::lseek(source_fd, 0, SEEK_SET) < 0) error = HostError(HostOp::Other);
  static char chunk[65536];
  while (error == kOk) {
    std::size_t got = 0;
    error = ReadUpTo(source_fd, chunk, sizeof chunk, got);
    if (error != kOk || got == 0) break;
    error = WriteAll(out, chunk, got);
  }
  if (error == kOk && host::fsync(out) != 0) error = HostError(HostOp::Write);
  if (error == kOk) error = TakeOverIdentity(out, old);
  if (host::close(out) != 0 && error == kOk) error = HostError(HostOp::Write);
  if (error == kOk && host::rename(temp.c_str(), target.host.c_str()) != 0) {
    error = HostError(HostOp::Other);
  }
  if (error != kOk) {
    host::unlink(temp.c_str());
    return error;
  }
  return SyncDirectory(dir);
}

}  // namespace

ErrorNumber ReplaceFile(std::string_view from, std::string_view target) {
  BeginOperation(target);  // the list being replaced is what a failure names
  ResolvedPath source, dest;
  if (ErrorNumber e = ResolveFilePath(from, source); e != kOk) return e;
  if (ErrorNumber e = ResolveFilePath(target, dest); e != kOk) return e;
  struct stat old {};
  if (ErrorNumber e = CheckErasable(dest, old); e != kOk) return e;
  if (ErrorNumber e = CheckOpenable(source, false); e != kOk) return e;
  struct stat fresh {};
  if (host::stat(source.host.c_str(), &fresh) != 0) return HostError(HostOp::Other);
  if (fresh.st_dev == old.st_dev && fresh.st_ino == old.st_ino) return NoteReason(kAccessDenied, "Access denied (the same file)");

  const int fd = host::open(source.host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return HostError(HostOp::Other);
  ErrorNumber error = host::fsync(fd) == 0 ? kOk : HostError(HostOp::Write);
  // One drive: a rename, unless the host says the file systems differ.
  bool renamed = false;
  if (error == kOk && source.drive == dest.drive) {
    error = TakeOverIdentity(fd, old);
    renamed = error == kOk && host::rename(source.host.c_str(), dest.host.c_str()) == 0;
    if (error == kOk && !renamed && errno != EXDEV) error = HostError(HostOp::Other);
  }
  if (error == kOk && !renamed) error = CopyOver(fd, dest, old);
  host::close(fd);
  if (error != kOk) return error;
  if (!renamed) return host::unlink(source.host.c_str()) == 0 ? kOk : HostError(HostOp::Other);
  return SyncDirectory(HostDirOf(dest));
}
