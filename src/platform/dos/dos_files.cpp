#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

void MarkClosed(TextFile& f) {
  f.fd = -1;
  f.writing = false;
  f.wlen = 0;
  f.rpos = f.rlen = 0;
  f.at_physical_end = false;
  f.at_mark = false;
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

// Reads once into rbuf after its first rlen bytes. Text from a Ctrl-Z on is
// cut off here, once, so that line scans look for CR alone.
[[nodiscard]] ErrorNumber ReadMore(TextFile& f) {
  const ssize_t n = host::read(f.fd, f.rbuf + f.rlen, kReadBufferSize - f.rlen);
  if (n < 0) return HostError(HostOp::Read);
  if (n == 0) f.at_physical_end = true;
  const char* fresh = f.rbuf + f.rlen;
  const auto* mark = static_cast<const char*>(std::memchr(fresh, kEofMark, static_cast<std::size_t>(n)));
  f.rlen += mark ? static_cast<std::size_t>(mark - fresh) : static_cast<std::size_t>(n);
  f.at_mark = mark != nullptr;
  return kOk;
}

bool NothingMoreToRead(const TextFile& f) { return f.at_physical_end || f.at_mark; }

// Makes at least one unread byte available unless the readable text has ended.
[[nodiscard]] ErrorNumber FillReadBuffer(TextFile& f) {
  if (f.rpos < f.rlen || NothingMoreToRead(f)) return kOk;
  f.rpos = f.rlen = 0;
  return ReadMore(f);
}

// Gathers small pieces of copied text and sends large ones straight on, so
// that the medium gets few large writes in the order of the text.
struct BlockWriter {
  int fd;
  const std::string* path;  // named by a failure
  std::size_t used = 0;
  char bytes[64 * 1024];
};

[[nodiscard]] ErrorNumber SendGathered(BlockWriter& out) {
  const std::size_t size = out.used;
  out.used = 0;
  BeginOperation(*out.path);
  return WriteAll(out.fd, out.bytes, size);
}

[[nodiscard]] ErrorNumber Send(BlockWriter& out, const char* data, std::size_t size) {
  if (size > sizeof out.bytes - out.used) {
    if (ErrorNumber e = SendGathered(out); e != kOk) return e;
    if (size >= sizeof out.bytes) {
      BeginOperation(*out.path);
      return WriteAll(out.fd, data, size);
    }
  }
  std::memcpy(out.bytes + out.used, data, size);
  out.used += size;
  return kOk;
}

// Bit i tells whether p[i] is `byte`, for n <= 64 bytes. Where the machine
// compares 16 bytes at once, 64 bytes take a few steps.
std::uint64_t ByteMask(const char* p, std::size_t n, char byte) {
#if defined(__SSE2__)
  if (n == 64) {
    const __m128i b = _mm_set1_epi8(byte);
    auto bits = [&](int i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, b))));
    };
    return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
  }
#endif
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < n; ++i) mask |= static_cast<std::uint64_t>(p[i] == byte) << i;
  return mask;
}

// Moves the unread rest of rbuf to just before a 64-byte boundary (or to
// the front, where no room would be left after one), then reads once after
// it: reads into aligned memory are the host's fastest copies.
[[nodiscard]] ErrorNumber KeepRestAndReadMore(TextFile& f) {
  const std::size_t rest = f.rlen - f.rpos;
  const std::size_t aligned = (rest + 63) / 64 * 64;
  const std::size_t start = aligned < kReadBufferSize ? aligned : rest;
  if (f.rpos != start - rest) std::memmove(f.rbuf + start - rest, f.rbuf + f.rpos, rest);
  f.rpos = start - rest;
  f.rlen = start;
  BeginOperation(f.path);
  return NothingMoreToRead(f) ? kOk : ReadMore(f);
}

bool IsLine(const char* begin, const char* end, std::string_view text) {
  return static_cast<std::size_t>(end - begin) == text.size() && std::memcmp(begin, text.data(), text.size()) == 0;
}

// The copy of CopyFileLinesUntil. Kept text goes out from rbuf itself; only
// line ends that differ from CR LF make it leave in pieces. A line is settled
// once the byte after its CR is in the buffer (or nothing more comes), so
// CRs are looked for in all but the buffer's last byte; an unsettled rest
// stays for the next read.
[[nodiscard]] ErrorNumber CopyLines(TextFile& from, BlockWriter& out, std::string_view stop, bool& found) {
  bool rest_is_long = false;  // the rest's start has gone out: too long to be `stop`
  while (true) {
    if (ErrorNumber e = KeepRestAndReadMore(from); e != kOk) return e;
    const char* const begin = from.rbuf + from.rpos;
    const char* const end = from.rbuf + from.rlen;
    const char* const long_line = rest_is_long ? begin : nullptr;
    const char* line = begin;  // where the next unsettled line starts
    const char* kept = begin;  // the start of the text not yet sent
    const std::size_t scanned = from.rlen > from.rpos ? from.rlen - from.rpos - 1 : 0;
    // 64 bytes whose CRs are all followed by LF, and where no line that ends
    // has the length of `stop` (no CR as far before a CR as a line of that
    // length and its CR LF reach), need no look at each line. That holds
    // only where the lines before started after a CR LF: a lone CR makes
    // the lines within reach after it be looked at one by one.
    const std::size_t reach = stop.size() + 2;
    std::size_t slow_until = reach + 64;  // the first chunks: the lines start before them
    for (std::size_t at = 0; at < scanned; at += 64) {
      const char* const chunk = begin + at;
      const std::size_t n = std::min<std::size_t>(scanned - at, 64);
      std::uint64_t crs = ByteMask(chunk, n, kCr);
      if (n == 64 && at >= slow_until) {
        const std::uint64_t lone = crs & ~ByteMask(chunk + 1, 64, kLf);
        const std::uint64_t maybe_stop = crs & ByteMask(chunk - reach, 64, kCr);
        if ((lone | maybe_stop) == 0) {
          if (crs) line = chunk + (63 - std::countl_zero(crs)) + 2;
          continue;
        }
      }
      for (; crs != 0; crs &= crs - 1) {
        const char* cr = chunk + std::countr_zero(crs);
        if (static_cast<std::size_t>(cr - line) == stop.size() && line != long_line && IsLine(line, cr, stop)) {
          from.rpos = static_cast<std::size_t>(cr + (cr[1] == kLf ? 2 : 1) - from.rbuf);
          found = true;
          return Send(out, kept, static_cast<std::size_t>(line - kept));
        }
        line = cr + 2;
        if (cr[1] == kLf) continue;
        line = cr + 1;  // a lone CR: the line gets its LF
        if (ErrorNumber e = Send(out, kept, static_cast<std::size_t>(line - kept)); e != kOk) return e;
        if (ErrorNumber e = Send(out, "\n", 1); e != kOk) return e;
        kept = line;
        slow_until = std::max(slow_until, at + 64 + reach);
      }
    }
    if (NothingMoreToRead(from)) {
      // The last line, ended by a CR in the last byte or by the text's end.
      from.rpos = from.rlen;
      if (line == end) return Send(out, kept, static_cast<std::size_t>(end - kept));
      const char* line_end = end[-1] == kCr ? end - 1 : end;
      if (line != long_line && IsLine(line, line_end, stop)) {
        found = true;
        return Send(out, kept, static_cast<std::size_t>(line - kept));
      }
      if (ErrorNumber e = Send(out, kept, static_cast<std::size_t>(line_end - kept)); e != kOk) return e;
      return Send(out, "\r\n", 2);
    }
    // A full buffer holding a single unsettled line sends all but its last
    // byte, which may be a CR whose LF is still to come.
    rest_is_long = line == long_line;
    if (line == begin && from.rlen == kReadBufferSize) {
      line = end - 1;
      rest_is_long = true;
    }
    if (ErrorNumber e = Send(out, kept, static_cast<std::size_t>(line - kept)); e != kOk) return e;
    from.rpos = static_cast<std::size_t>(line - from.rbuf);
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

// The checks of a file made anew; once they pass, `f` is taken for it.
ErrorNumber PrepareNewFile(TextFile& f, std::string_view path, ResolvedPath& where, bool& leftover) {
  BeginOperation(path);
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  if (ErrorNumber e = CheckReplaceable(where, leftover); e != kOk) return e;
  StartOpen(f, path);
  return kOk;
}

}  // namespace

ErrorNumber OpenForReading(TextFile& f, std::string_view path) { return OpenExisting(f, path, false); }

ErrorNumber CreateForWriting(TextFile& f, std::string_view path) {
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = PrepareNewFile(f, path, where, leftover); e != kOk) return e;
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
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = PrepareNewFile(f, path, where, leftover); e != kOk) return e;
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
  BeginOperation(f.path);
  line.clear();
  if (f.fd < 0) return kFileNotOpen;
  if (f.writing) return kNotOpenForInput;
  while (true) {
    if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
    if (f.rpos == f.rlen) return kOk;  // the end of the text
    const char* begin = f.rbuf + f.rpos;
    const char* end = f.rbuf + f.rlen;
    const auto* cr = static_cast<const char*>(std::memchr(begin, kCr, f.rlen - f.rpos));
    const char* stop = cr ? cr : end;
    const std::size_t room = kShortStringMax - std::min(kShortStringMax, line.size());
    line.append(begin, std::min(room, static_cast<std::size_t>(stop - begin)));
    f.rpos = static_cast<std::size_t>(stop - f.rbuf);
    if (!cr) continue;
    ++f.rpos;  // the CR
    if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
    if (f.rpos < f.rlen && f.rbuf[f.rpos] == kLf) ++f.rpos;
    return kOk;
  }
}

ErrorNumber AtFileEnd(TextFile& f, bool& at_end) {
  BeginOperation(f.path);
  at_end = true;
  if (f.fd < 0) return kFileNotOpen;
  if (f.writing) return kNotOpenForInput;
  if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
  at_end = f.rpos == f.rlen;
  return kOk;
}

ErrorNumber CopyFileLinesUntil(TextFile& from, TextFile& to, std::string_view stop, bool& found) {
  BeginOperation(from.path);
  found = false;
  if (from.fd < 0 || to.fd < 0) return kFileNotOpen;
  if (from.writing) return kNotOpenForInput;
  if (!to.writing) return kNotOpenForOutput;
  if (to.wlen > 0) {
    BeginOperation(to.path);
    if (ErrorNumber e = FlushWriteBuffer(to); e != kOk) return e;
  }
  static BlockWriter out{};  // one is enough, and it is large
  out.fd = to.fd;
  out.path = &to.path;
  out.used = 0;
  const ErrorNumber error = CopyLines(from, out, stop, found);
  if (error != kOk) {
    out.used = 0;
    return error;
  }
  return SendGathered(out);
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
