#include "platform/dos/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/drive_table.h"
#include "platform/dos/file_checks.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/temp_files.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

// Gives the file on `fd` the owner, group and permission bits of `old`. The
// group alone is kept where the owner may not be handed out, so that
// whoever could read or write the old file through its group still can.
[[nodiscard]] ErrorNumber TakeOverIdentity(int fd, const struct stat& old) {
  if (host::fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (errno != EPERM) return HostError(HostOp::Other);
    if (host::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM) {
      return HostError(HostOp::Other);
    }
  }
  if (host::fchmod(fd, old.st_mode & 07777) != 0) return HostError(HostOp::Other);
  return kOk;
}

// Where the replacement goes: the file itself, or, for a link, the file
// the link resolves to, so that the link stays and keeps leading to the
// list. A link that leads nowhere is replaced itself.
std::string PlaceOf(const ResolvedPath& target) {
  struct stat st {};
  if (host::lstat(target.host.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target.host;
  const std::string real = ResolvedHostPath(target.host);
  return real.empty() ? target.host : real;
}


// Copies the file on `source_fd` into a temporary file in the folder of
// `place` and renames it over `place`, for moves the host cannot make by
// renaming. The temporary file has no name until the rename is at hand.
[[nodiscard]] ErrorNumber CopyOver(int source_fd, const std::string& place, const struct stat& old) {
  TempFile temp;
  const std::string dir = HostFolderOf(place);
  if (ErrorNumber e = OpenTempFile(dir, place.substr(dir.size() + 1), 0600, temp); e != kOk) return e;

  ErrorNumber error = kOk;
  if (host::lseek(source_fd, 0, SEEK_SET) < 0) error = HostError(HostOp::Other);
  static char chunk[65536];
  while (error == kOk) {
    std::size_t got = 0;
    error = ReadUpTo(source_fd, chunk, sizeof chunk, got);
    if (error != kOk || got == 0) break;
    error = WriteAll(temp.fd, chunk, got);
  }
  if (error == kOk) error = TakeOverIdentity(temp.fd, old);
  if (error != kOk) {
    DropTempFile(temp);
    return error;
  }
  return CommitTempFile(temp, place);
}

// The name still stands for the open file, checked at the last moment
// before the rename by name: an entry swapped in since (a link, another
// file) is refused instead of being moved into the list's place.
ErrorNumber StillTheSameFile(const std::string& host_path, int fd) {
  struct stat named {}, opened {};
  if (host::fstat(fd, &opened) != 0) return HostError(HostOp::Other);
  if (host::lstat(host_path.c_str(), &named) != 0) return HostError(HostOp::Other);
  const bool same = S_ISREG(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
  return same ? kOk : NoteReason(kAccessDenied, "Access denied (the file changed under its name)");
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
  const std::string place = PlaceOf(dest);

  const int fd = host::open(source.host.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return HostError(HostOp::Other);
  ErrorNumber error = CheckOpenedIsFile(fd);
  if (error == kOk && host::fsync(fd) != 0) error = HostError(HostOp::Write);
  // One file system (one drive, or two drives on one host file system): a
  // rename, unless the host still says the file systems differ.
  bool renamed = false;
  if (error == kOk && (source.drive == dest.drive || fresh.st_dev == old.st_dev)) {
    error = TakeOverIdentity(fd, old);
    if (error == kOk) error = StillTheSameFile(source.host, fd);
    renamed = error == kOk && host::rename(source.host.c_str(), place.c_str()) == 0;
    if (error == kOk && !renamed && errno != EXDEV) error = HostError(HostOp::Other);
  }
  if (error == kOk && !renamed) error = CopyOver(fd, place, old);
  host::close(fd);
  if (error != kOk) return error;
  if (!renamed) return host::unlink(source.host.c_str()) == 0 ? kOk : HostError(HostOp::Other);
  return SyncDirectory(HostFolderOf(place));
}
