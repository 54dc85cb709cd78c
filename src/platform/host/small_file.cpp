/*
 * Opens a path, checks type and size on the open descriptor, then reads until end of file or one
 * byte past the limit. ReadSmallFile owns the descriptor, so each early return in ReadOpen still
 * reaches the one close. On failure `bytes` is empty and `reason` is set; on success `reason` is
 * left untouched.
 */
#include "platform/host/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_calls.h"

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string TooLarge(std::size_t limit) {
  return "larger than " + std::to_string(limit) + " bytes";
}

bool ReadOpen(int fd, std::size_t limit, std::string& bytes, std::string& reason) {
  struct stat st {};
  if (host::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    reason = std::string(KindOf(st.st_mode)) + ", not a regular file";
    return false;
  }
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit) {
    reason = TooLarge(limit);
    return false;
  }
  // One byte more than the limit, to see a file that grew since its size was looked at.
  bytes.assign(limit + 1, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until end of file or a full buffer. With a
  // limit of 10 the buffer holds 11: got 10 passes, got 11 is refused.
  while (got < bytes.size()) {
    const ssize_t n = host::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      reason = std::strerror(errno);
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got > limit) {
    bytes.clear();
    reason = TooLarge(limit);
    return false;
  }
  return true;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason) {
  bytes.clear();
  // O_NOCTTY keeps a terminal opened here from becoming the controlling one before ReadOpen
  // refuses it.
  const int fd = host::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  const bool read = ReadOpen(fd, limit, bytes, reason);
  // A file only read: its close has nothing left to lose.
  host::close(fd);
  return read;
}
