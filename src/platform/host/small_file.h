#pragma once
// A small file named on the command line, read whole through the seam.
#include <cstddef>
#include <string>

// Reads `path` into `bytes` if it is a regular file of at most `limit`
// bytes. Anything else is refused at once and in constant memory: what is
// not a regular file (a directory, a FIFO, a device) is never read from,
// and opening never waits (a FIFO without a writer, a line without
// carrier); a file larger than `limit` is seen to be so by its size, or
// by a read past the limit where it grows meanwhile. False with `reason`:
// the host's text, or what the file is instead.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason);
