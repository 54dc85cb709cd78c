// Held files on a POSIX host: pinned with O_PATH until what they are is
// known, opened through the pinned descriptor, made exclusively and private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/posix_entries.h"
#include "platform/dos/temp_files.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

constexpr int kNameAttempts = 100;
constexpr mode_t kPrivate = 0600;

[[nodiscard]] ErrorNumber HostError(HostOp op) { return DosErrorFromErrno(errno, op); }

[[nodiscard]] ErrorNumber NotAPlainFile() { return NoteReason(kAccessDenied, "Access denied (a FIFO, device or socket)"); }

[[nodiscard]] ErrorNumber Changed() { return NoteReason(kAccessDenied, "Access denied (the file changed under its name)"); }

// Takes the descriptor of a file just opened, with its facts.
[[nodiscard]] ErrorNumber Take(int fd, bool open, bool writing, HeldFile& file) {
  struct stat st {};
  if (host::fstat(fd, &st) != 0) {
    const ErrorNumber error = HostError(HostOp::Other);
    host::close(fd);
    return error;
  }
  file = HeldFile{};
  file.handle = fd;
  file.facts = FactsOf(st);
  file.open = open;
  file.writing = writing;
  return kOk;
}

}  // namespace

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    // A file let go without its close: what it held is not reported, as
    // the process's end would not report it.
    if (handle >= 0) host::close(static_cast<int>(handle));
    handle = other.handle;
    facts = other.facts;
    open = other.open;
    writing = other.writing;
    unnamed = other.unnamed;
    temporary = std::move(other.temporary);
    other.handle = -1;
    other.open = other.writing = other.unnamed = false;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (handle >= 0) host::close(static_cast<int>(handle));
}

ErrorNumber PinFile(const HeldFolder& in, const std::string& name, HeldFile& file) {
  const int fd = host::openat(Fd(in), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return HostError(HostOp::Other);
  return Take(fd, false, false, file);
}

ErrorNumber OpenPinnedFile(const HeldFolder& in, const std::string& name, bool for_writing, HeldFile& file) {
  if (!file.held() || file.open) return NoteReason(kFileNotOpen, "File not open");
  if (file.facts.kind != EntryKind::File) return NotAPlainFile();
  const int access = (for_writing ? O_RDWR : O_RDONLY) | O_NOCTTY | O_CLOEXEC;
  // Through the pinned descriptor, the host opens the very file pinned.
  int fd = host::openat(AT_FDCWD, ProcPathOf(Fd(file)).c_str(), access);
  if (fd < 0 && errno == ENOENT) {
    // Without /proc: by its name again, never waiting on what may have taken
    // its place, and only if it is the file pinned.
    fd = host::openat(Fd(in), name.c_str(), access | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
      struct stat st {};
      if (host::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(FactsOf(st).identity == file.facts.identity)) {
        host::close(fd);
        return Changed();
      }
      const int status = host::fcntl(fd, F_GETFL);
      if (status >= 0) host::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
  }
  if (fd < 0) return HostError(HostOp::Other);
  host::close(Fd(file));  // the pin: nothing to lose
  file.handle = fd;
  file.open = true;
  file.writing = for_writing;
  return kOk;
}

ErrorNumber MakeFile(const HeldFolder& in, const std::string& name, HeldFile& file) {
  // Open for reading too: a copy across file systems is read back from this
  // very descriptor, never reopened by its name.
  const int fd = host::openat(Fd(in), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate);
  // The folder was there a moment ago; a missing place is a path not found.
  if (fd < 0) return DosErrorOnTheWay(errno);
  return Take(fd, true, true, file);
}

ErrorNumber MakeTemporary(const HeldFolder& in, const std::string& for_name, HeldFile& file) {
  int fd = host::openat(Fd(in), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivate);
  if (fd >= 0) {
    // It is given its name through /proc later; without /proc, a named file.
    struct stat st {};
    if (host::fstatat(AT_FDCWD, ProcPathOf(fd).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (ErrorNumber e = Take(fd, true, true, file); e != kOk) return e;
      file.unnamed = true;
      return kOk;
    }
    host::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return DosErrorOnTheWay(errno);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(for_name);
    fd = host::openat(Fd(in), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivate);
    if (fd >= 0) {
      if (ErrorNumber e = Take(fd, true, true, file); e != kOk) {
        (void)RemoveName(in, name);
        return e;
      }
      file.temporary = name;
      return kOk;
    }
    if (errno != EEXIST) return DosErrorOnTheWay(errno);
  }
  return NoteReason(kAccessDenied, "Access denied (no free temporary name)");
}

ErrorNumber NameTemporary(const HeldFolder& in, const std::string& for_name, HeldFile& file) {
  if (!file.unnamed) return kOk;
  const std::string self = ProcPathOf(Fd(file));
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(for_name);
    if (host::linkat(AT_FDCWD, self.c_str(), Fd(in), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file.temporary = name;
      file.unnamed = false;
      return kOk;
    }
    if (errno != EEXIST) return HostError(HostOp::Other);
  }
  return NoteReason(kAccessDenied, "Access denied (no free temporary name)");
}

ErrorNumber ReadOnce(HeldFile& file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  const ssize_t n = host::read(Fd(file), data, size);
  if (n < 0) return HostError(HostOp::Read);
  got = static_cast<std::size_t>(n);
  return kOk;
}

ErrorNumber ReadFromFile(HeldFile& file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t n = 0;
    if (ErrorNumber e = ReadOnce(file, data + got, size - got, n); e != kOk) return e;
    if (n == 0) break;
    got += n;
  }
  return kOk;
}

ErrorNumber WriteToFile(HeldFile& file, const char* data, std::size_t size) {
  if (size == 0) return kOk;
  const ssize_t written = host::write(Fd(file), data, size);
  if (written < 0) return HostError(HostOp::Write);
  if (static_cast<std::size_t>(written) < size) return NoteReason(kDiskFull, "Disk full (short write)");
  return kOk;
}

ErrorNumber LengthOfFile(HeldFile& file, std::uint64_t& length) {
  const off_t end = host::lseek(Fd(file), 0, SEEK_END);
  if (end < 0) return HostError(HostOp::Other);
  length = static_cast<std::uint64_t>(end);
  return kOk;
}

ErrorNumber MoveInFile(HeldFile& file, std::uint64_t offset) {
  return host::lseek(Fd(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? HostError(HostOp::Other) : kOk;
}

ErrorNumber CutFile(HeldFile& file, std::uint64_t length) {
  return host::ftruncate(Fd(file), static_cast<off_t>(length)) != 0 ? HostError(HostOp::Write) : kOk;
}

ErrorNumber FlushFile(HeldFile& file) { return host::fsync(Fd(file)) == 0 ? kOk : HostError(HostOp::Write); }

ErrorNumber GiveOwnerAndMode(HeldFile& file, std::uint32_t owner, std::uint32_t group, std::uint32_t mode) {
  if (host::fchown(Fd(file), owner, group) != 0) {
    if (errno != EPERM) return HostError(HostOp::Other);
    if (host::fchown(Fd(file), static_cast<uid_t>(-1), group) != 0 && errno != EPERM) return HostError(HostOp::Other);
  }
  if (host::fchmod(Fd(file), mode & 07777) != 0) return HostError(HostOp::Other);
  return kOk;
}

ErrorNumber CloseHeldFile(HeldFile& file) {
  if (!file.held()) return kOk;
  const int fd = Fd(file);
  const bool was_open = file.open, writing = file.writing;
  file.handle = -1;
  file.open = file.writing = false;
  // A pin has nothing to lose; an interrupted close has closed all the same.
  if (host::close(fd) != 0 && was_open && errno != EINTR) return HostError(writing ? HostOp::Write : HostOp::Read);
  return kOk;
}

std::uint32_t NewFileMode() {
  const mode_t mask = host::umask(0);
  host::umask(mask);
  return 0666 & ~mask;
}
