#include "platform/dos/list_copy.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/host/last_failure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr std::size_t kGatherSize = 64 * 1024;

// Gathers small pieces of copied text and sends large ones straight on, so
// that the medium gets few large writes in the order of the text.
// It lives on the stack of one copy: nothing of it stays between copies.
struct BlockWriter {
  TextWriter* to;
  const std::string* path;  // named by a failure
  std::size_t used = 0;
  char bytes[kGatherSize];
};

[[nodiscard]] ErrorNumber SendGathered(BlockWriter& out) {
  const std::size_t size = out.used;
  out.used = 0;
  BeginOperation(*out.path);
  return WriteOut(*out.to, out.bytes, size);
}

[[nodiscard]] ErrorNumber Send(BlockWriter& out, const char* data, std::size_t size) {
  if (size > kGatherSize - out.used) {
    if (ErrorNumber e = SendGathered(out); e != kOk) return e;
    if (size >= kGatherSize) {
      BeginOperation(*out.path);
      return WriteOut(*out.to, data, size);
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
[[nodiscard]] ErrorNumber KeepRestAndReadMore(TextReader& f) {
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
[[nodiscard]] ErrorNumber CopyLines(TextReader& from, BlockWriter& out, std::string_view stop, bool& found) {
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

}  // namespace

ErrorNumber CopyFileLinesUntil(TextReader& from, TextWriter& to, std::string_view stop, bool& found) {
  BeginOperation(from.path);
  found = false;
  if (!from.file.open || !IsOpen(to)) return kFileNotOpen;
  if (to.wlen > 0) {
    BeginOperation(to.path);
    if (ErrorNumber e = FlushWriteBuffer(to); e != kOk) return e;
  }
  BlockWriter out;
  out.to = &to;
  out.path = &to.path;
  if (ErrorNumber e = CopyLines(from, out, stop, found); e != kOk) return e;
  return SendGathered(out);
}
