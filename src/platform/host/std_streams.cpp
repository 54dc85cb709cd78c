/*
 * Sends text unbuffered to standard output or standard error, in as many writes as it takes.
 */
#include "platform/host/std_streams.h"

#include "platform/host/host_calls.h"

namespace {

void WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = host::write(fd, text.data(), text.size());
    // Zero stops too: repeating it could loop forever.
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAllTo(STDOUT_FILENO, text); }
void WriteStandardError(std::string_view text) { WriteAllTo(STDERR_FILENO, text); }
