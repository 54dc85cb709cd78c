// The configuration file read whole, through the seam (dosbox_conf.h).
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/dosbox_conf.h"
#include "platform/host/host_calls.h"

bool ReadDosboxConf(const std::string& path, std::string& text, std::string& reason) {
  text.clear();
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO. The type is
  // checked afterwards on the descriptor, so the file checked is the file read.
  const int fd = host::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (host::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    reason = errno != 0 ? std::strerror(errno) : S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a plain file";
    host::close(fd);
    return false;
  }
  char buf[4096];
  while (true) {
    const ssize_t n = host::read(fd, buf, sizeof buf);
    if (n < 0) {
      // Taken before the close, which may change errno. What was read so far stays in `text`.
      reason = std::strerror(errno);
      host::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  host::close(fd);
  return true;
}
