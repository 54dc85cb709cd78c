/*
 * Wraps host calls on descriptors so that a failure comes back as a DOS error number, taken from
 * errno right after the call. The descriptors passed in stay the caller's to close.
 */
#include "platform/dos/host_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

ErrorNumber HostError(HostOp op) { return DosErrorFromErrno(errno, op); }

ErrorNumber WriteAll(int fd, const char* data, std::size_t size) {
  if (size == 0) return kOk;
  // Written once, without a retry: 300 bytes placed of 512 reports a full disk, and those 300 stay
  // in the file.
  const ssize_t written = host::write(fd, data, size);
  if (written < 0) return HostError(HostOp::Write);
  if (static_cast<std::size_t>(written) < size) return NoteReason(kDiskFull, "Disk full (short write)");
  return kOk;
}

ErrorNumber ReadUpTo(int fd, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  // A short read is no end, so reading goes on until 0; `got` also counts what arrived before a
  // failure.
  while (got < size) {
    const ssize_t n = host::read(fd, data + got, size - got);
    if (n < 0) return HostError(HostOp::Read);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return kOk;
}

ErrorNumber SyncDirectory(const std::string& host_dir) {
  const int fd = host::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return HostError(HostOp::Other);
  ErrorNumber error = kOk;
  if (host::fsync(fd) != 0 && errno != EINVAL) error = HostError(HostOp::Write);
  host::close(fd);
  return error;
}
