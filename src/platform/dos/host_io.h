#pragma once
// Host reads and writes that answer with DOS error numbers; platform code only.
#include <cstddef>
#include <string>

#include "platform/dos/host_errors.h"

// The DOS number for the host call that just failed (errno).
[[nodiscard]] ErrorNumber HostError(HostOp op);

// Writes all of `data`; fewer bytes placed than asked means a full medium.
[[nodiscard]] ErrorNumber WriteAll(int fd, const char* data, std::size_t size);

// Reads up to `size` bytes, fewer only at the physical end.
[[nodiscard]] ErrorNumber ReadUpTo(int fd, char* data, std::size_t size, std::size_t& got);

// Makes a directory's entries durable; file systems that cannot say so are taken at their word.
[[nodiscard]] ErrorNumber SyncDirectory(const std::string& host_dir);
