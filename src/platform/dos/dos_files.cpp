#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/file_checks.h"
#include "platform/dos/host_io.h"
#include "platform/dos/host_paths.h"
#include "platform/dos/path_resolver.h"
#include "platform/dos/short_string.h"
#include "platform/dos/temp_files.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

// Misuse of a handle, numbered as the runtime errors of DOS compilers do.
constexpr ErrorNumber kFileNotOpen = 103;
constexpr ErrorNumber kNotOpenForInput = 104;
constexpr ErrorNumber kNotOpenForOutput = 105;

constexpr char kCr = 13;
constexpr char kLf = 10;

void MarkClosed(TextFile& f) {
  f.fd = -1;
  f.writing = false;
  f.wlen = 0;
  f.rpos = f.rlen = 0;
  f.at_physical_end = false;
  f.ends_with_line_end = true;
  f.replaces.clear();
  f.temp_dir.clear();
  f.temp_name.clear();
  f.temp_path.clear();
}

// An open handle handed to an open operation is dropped first, without its
// buffered text, as the process end would drop it.
void StartOpen(TextFile& f, std::string_view path) {
  if (f.fd >= 0) (void)host::close(f.fd);  // nothing of it is kept, so its end is no failure
  MarkClosed(f);
  f.path.assign(path);
}

[[nodiscard]] ErrorNumber FlushWriteBuffer(TextFile& f) {
  const std::size_t size = f.wlen;
  f.wlen = 0;  // text that failed to go out is not offered again
  return WriteAll(f.fd, f.wbuf, size);
}

// Makes at least one unread byte available unless the physical end is reached.
[[nodiscard]] ErrorNumber FillReadBuffer(TextFile& f) {
  if (f.rpos < f.rlen || f.at_physical_end) return kOk;
  f.rpos = f.rlen = 0;
  while (true) {
    const ssize_t n = host::read(f.fd, f.rbuf, kReadBufferSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HostError(HostOp::Read);
    }
    if (n == 0) f.at_physical_end = true;
    f.rlen = static_cast<std::size_t>(n);
    return kOk;
  }
}

[[nodiscard]] ErrorNumber ReadLineUpTo(TextFile& f, std::string& line, std::size_t limit) {
  BeginOperation(f.path);
  line.clear();
  if (f.fd < 0) return kFileNotOpen;
  if (f.writing) return kNotOpenForInput;
  while (true) {
    if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
    if (f.rpos == f.rlen) return kOk;  // physical end
    const char* begin = f.rbuf + f.rpos;
    const char* end = f.rbuf + f.rlen;
    const char* stop = std::find_if(begin, end, [](char c) { return c == kCr || c == kEofMark; });
    const std::size_t room = limit - std::min(limit, line.size());
    line.append(begin, std::min(room, static_cast<std::size_t>(stop - begin)));
    f.rpos = static_cast<std::size_t>(stop - f.rbuf);
    if (stop == end) continue;
    if (*stop == kEofMark) return kOk;  // the mark stays unread for every later read
    ++f.rpos;                           // the CR
    if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
    if (f.rpos < f.rlen && f.rbuf[f.rpos] == kLf) ++f.rpos;
    return kOk;
  }
}

// Opens an existing file (nor read-only, for writing). The open never
// blocks: what turns out to be a FIFO or device after all is closed again.
[[nodiscard]] ErrorNumber OpenExisting(TextFile& f, std::string_view path, bool for_writing) {
  BeginOperation(path);
  ResolvedPath where;
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  if (ErrorNumber e = CheckOpenable(where, for_writing); e != kOk) return e;
  StartOpen(f, path);
  const int flags = (for_writing ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = host::open(where.host.c_str(), flags);
  if (fd < 0) return HostError(HostOp::Other);
  if (ErrorNumber e = CheckOpenedIsFile(fd); e != kOk) {
    host::close(fd);
    return e;
  }
  const int status = host::fcntl(fd, F_GETFL);
  if (status >= 0) host::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  f.fd = fd;
  f.writing = for_writing;
  return kOk;
}

// The checks of a file made anew, and the removal of a leftover in its place.
ErrorNumber PrepareNewFile(std::string_view path, ResolvedPath& where, bool& leftover) {
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  return CheckReplaceable(where, leftover);
}

}  // namespace

ErrorNumber OpenForReading(TextFile& f, std::string_view path) { return OpenExisting(f, path, false); }

ErrorNumber CreateForWriting(TextFile& f, std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = PrepareNewFile(path, where, leftover); e != kOk) return e;
  StartOpen(f, path);
  // Removed and made anew rather than cut: a link planted under the name
  // would lead the text elsewhere, a file with other names would change
  // under them too. A name taken again in between is refused.
  if (leftover && host::unlink(where.host.c_str()) != 0 && errno != ENOENT) return HostError(HostOp::Other);
  const int fd = host::open(where.host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  // The directory was there a moment ago; a missing place is a path not found.
  if (fd < 0) return DosErrorOnTheWay(errno);
  f.fd = fd;
  f.writing = true;
  return kOk;
}

ErrorNumber CreateReplacement(TextFile& f, std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = PrepareNewFile(path, where, leftover); e != kOk) return e;
  StartOpen(f, path);
  TempFile temp;
  if (ErrorNumber e = OpenTempFile(HostDirOf(where), where.name, 0666, temp); e != kOk) return e;
  f.fd = temp.fd;
  f.writing = true;
  f.replaces = where.host;
  f.temp_dir = temp.dir;
  f.temp_name = temp.for_name;
  f.temp_path = temp.path;
  return kOk;
}

ErrorNumber CommitReplacement(TextFile& f) {
  BeginOperation(f.path);
  if (f.fd < 0) return kFileNotOpen;
  if (!f.writing || f.replaces.empty()) return kNotOpenForOutput;
  TempFile temp;
  temp.fd = f.fd;
  temp.dir = f.temp_dir;
  temp.for_name = f.temp_name;
  temp.path = f.temp_path;
  const std::string target = f.replaces;
  ErrorNumber error = f.wlen > 0 ? FlushWriteBuffer(f) : kOk;
  MarkClosed(f);
  if (error != kOk) {
    DropTempFile(temp);
    return error;
  }
  return CommitTempFile(temp, target);
}

ErrorNumber SyncFile(TextFile& f) {
  BeginOperation(f.path);
  if (f.fd < 0) return kFileNotOpen;
  if (!f.writing) return kNotOpenForOutput;
  if (f.wlen > 0) {
    if (ErrorNumber e = FlushWriteBuffer(f); e != kOk) return e;
  }
  return host::fsync(f.fd) == 0 ? kOk : HostError(HostOp::Write);
}

ErrorNumber OpenForAppending(TextFile& f, std::string_view path) {
  if (ErrorNumber e = OpenExisting(f, path, true); e != kOk) return e;
  const int fd = f.fd;

  // The last 128 bytes are searched for a mark; two more before them tell
  // whether the text left in front of the write position ends a line.
  ErrorNumber error = kOk;
  char tail[kWriteBufferSize + 2];
  std::size_t got = 0;
  off_t write_at = 0;
  const off_t length = host::lseek(fd, 0, SEEK_END);
  if (length < 0) error = HostError(HostOp::Other);
  if (error == kOk) {
    const off_t window = std::min<off_t>(length, static_cast<off_t>(sizeof tail));
    const off_t start = length - window;
    if (host::lseek(fd, start, SEEK_SET) < 0) error = HostError(HostOp::Other);
    if (error == kOk) error = ReadUpTo(fd, tail, static_cast<std::size_t>(window), got);
    if (error == kOk) {
      const std::size_t searched = std::min<std::size_t>(got, kWriteBufferSize);
      const char* mark = std::find(tail + (got - searched), tail + got, kEofMark);
      std::size_t kept = got;
      if (mark != tail + got) {
        kept = static_cast<std::size_t>(mark - tail);
        if (host::ftruncate(fd, start + static_cast<off_t>(kept)) != 0) error = HostError(HostOp::Write);
      }
      write_at = start + static_cast<off_t>(kept);
      f.ends_with_line_end = write_at == 0 || (kept >= 1 && tail[kept - 1] == kCr) ||
                             (kept >= 2 && tail[kept - 1] == kLf && tail[kept - 2] == kCr);
    }
  }
  if (error == kOk && host::lseek(fd, write_at, SEEK_SET) < 0) error = HostError(HostOp::Other);
  if (error != kOk) {
    host::close(fd);
    MarkClosed(f);
  }
  return error;
}

ErrorNumber ReadFileLine(TextFile& f, std::string& line) {
  return ReadLineUpTo(f, line, kShortStringMax);
}

ErrorNumber ReadFileLineWhole(TextFile& f, std::string& line) {
  return ReadLineUpTo(f, line, std::string::npos);
}

ErrorNumber AtFileEnd(TextFile& f, bool& at_end) {
  BeginOperation(f.path);
  at_end = true;
  if (f.fd < 0) return kFileNotOpen;
  if (f.writing) return kNotOpenForInput;
  if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
  at_end = f.rpos == f.rlen || f.rbuf[f.rpos] == kEofMark;
  return kOk;
}

ErrorNumber WriteFileText(TextFile& f, std::string_view text) {
  BeginOperation(f.path);
  if (f.fd < 0) return kFileNotOpen;
  if (!f.writing) return kNotOpenForOutput;
  while (!text.empty()) {
    // Whole buffers' worth of text goes to the medium in one piece.
    if (f.wlen == 0 && text.size() >= kWriteBufferSize) {
      const std::size_t whole = text.size() - text.size() % kWriteBufferSize;
      if (ErrorNumber e = WriteAll(f.fd, text.data(), whole); e != kOk) return e;
      text.remove_prefix(whole);
      continue;
    }
    const std::size_t take = std::min(text.size(), kWriteBufferSize - f.wlen);
    std::memcpy(f.wbuf + f.wlen, text.data(), take);
    f.wlen += take;
    text.remove_prefix(take);
    if (f.wlen == kWriteBufferSize) {
      if (ErrorNumber e = FlushWriteBuffer(f); e != kOk) return e;
    }
  }
  return kOk;
}

ErrorNumber WriteFileLine(TextFile& f, std::string_view text) {
  if (ErrorNumber e = WriteFileText(f, text); e != kOk) return e;
  return WriteFileText(f, "\r\n");
}

ErrorNumber CloseFile(TextFile& f) {
  BeginOperation(f.path);
  if (f.fd < 0) return kFileNotOpen;
  ErrorNumber error = kOk;
  if (f.writing && f.wlen > 0) error = FlushWriteBuffer(f);
  const HostOp op = f.writing ? HostOp::Write : HostOp::Read;
  if (host::close(f.fd) != 0 && error == kOk && errno != EINTR) error = HostError(op);
  // A replacement closed without its commit is given up.
  if (!f.temp_path.empty()) host::unlink(f.temp_path.c_str());
  MarkClosed(f);
  return error;
}

ErrorNumber EraseFile(std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  struct stat st {};
  if (ErrorNumber e = CheckErasable(where, st); e != kOk) return e;
  if (host::unlink(where.host.c_str()) != 0) return HostError(HostOp::Other);
  return kOk;
}


ErrorNumber GetEntryAttributes(std::string_view path, unsigned& attributes) {
  BeginOperation(path);
  attributes = 0;
  ResolvedPath where;
  if (ErrorNumber e = ResolveDosPath(path, PathUse::Entry, where); e != kOk) return e;
  if (!where.found) return NoteHostFailure(kFileNotFound, ENOENT);
  struct stat st {};
  if (host::stat(where.host.c_str(), &st) != 0) return HostError(HostOp::Other);
  if (IsReadOnlyMode(st.st_mode)) attributes |= kAttrReadOnly;
  if (!where.name.empty() && where.name.front() == '.') attributes |= kAttrHidden;
  if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) attributes |= kAttrArchive;
  return kOk;
}
