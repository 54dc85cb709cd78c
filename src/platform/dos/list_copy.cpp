#include "platform/dos/list_copy.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/dos/held_folder.h"
#include "platform/host/last_failure.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KM_WIDE_SCAN 1
#endif

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr std::size_t kGranule = kCopyWriteGranule;
constexpr std::size_t kGatherSize = kGranule;

static_assert(kReadBufferSize >= kGranule + 1024, "a block gives a granule beside what the one before kept");

// Sends copied text on in writes that end on whole granules of the file
// (but for the last): a write that ends within a page makes the host read
// that page back before the next write completes it, and the host keeps
// large pieces of a file's cache only for writes aligned to them. Text that
// does not come as the reader's own bytes (line ends added, pieces around a
// dropped line) is gathered first. It lives on the stack of one copy:
// nothing of it stays between copies.
struct BlockWriter {
  TextWriter* to;  // its path is named by a failure, its `at` is where the file's next byte goes
  std::size_t used = 0;
  alignas(64) char bytes[kGatherSize];
};

// How many more bytes the gathered text needs to end on a granule.
std::size_t ToGranuleEnd(const BlockWriter& out) {
  return static_cast<std::size_t>((kGranule - (out.to->at + out.used) % kGranule) % kGranule);
}

[[nodiscard]] ErrorNumber WriteOut(BlockWriter& out, const char* data, std::size_t size) {
  if (size == 0) return kOk;
  BeginOperation(out.to->path);
  // The writer's own: it counts where the next byte goes, notes the change
  // and holds a dry run's text.
  return ::WriteOut(*out.to, data, size);
}

// The gathered text, all of it: the end of a copy.
[[nodiscard]] ErrorNumber SendGathered(BlockWriter& out) {
  const std::size_t size = out.used;
  out.used = 0;
  return WriteOut(out, out.bytes, size);
}

[[nodiscard]] ErrorNumber Gather(BlockWriter& out, const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t take = std::min(size, kGatherSize - out.used);
    std::memcpy(out.bytes + out.used, data, take);
    out.used += take;
    data += take;
    size -= take;
    if (out.used < kGatherSize) break;
    // Full: out as far as it ends on a granule, the rest kept at the front.
    const std::size_t send = out.used - (kGranule - ToGranuleEnd(out)) % kGranule;
    if (ErrorNumber e = WriteOut(out, out.bytes, send); e != kOk) return e;
    out.used -= send;
    std::memmove(out.bytes, out.bytes + send, out.used);
  }
  return kOk;
}

// Sends the reader's bytes [data, data + size) as far as they end on a
// granule, straight from the reader's buffer where the file's granules
// allow; `taken` tells how many went (or were gathered): the caller keeps
// the rest, less than a granule, in front of what it reads next.
[[nodiscard]] ErrorNumber SendGranules(BlockWriter& out, const char* data, std::size_t size, std::size_t& taken) {
  taken = 0;
  if (out.used > 0 || out.to->at % kGranule != 0) {
    taken = std::min(size, ToGranuleEnd(out));
    if (ErrorNumber e = Gather(out, data, taken); e != kOk) return e;
    if (ToGranuleEnd(out) != 0) return kOk;
    if (ErrorNumber e = SendGathered(out); e != kOk) return e;
  }
  const std::size_t whole = (size - taken) / kGranule * kGranule;
  if (ErrorNumber e = WriteOut(out, data + taken, whole); e != kOk) return e;
  taken += whole;
  return kOk;
}

// Sends all of the reader's bytes given: the granules, and the rest gathered.
[[nodiscard]] ErrorNumber Send(BlockWriter& out, const char* data, std::size_t size) {
  std::size_t taken = 0;
  if (ErrorNumber e = SendGranules(out, data, size, taken); e != kOk) return e;
  return Gather(out, data + taken, size - taken);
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

#if defined(KM_WIDE_SCAN)
// Where the machine compares 32 bytes at once, chunks of regular lines are
// passed over in a loop of their own, chosen at the first scan.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint64_t WideMask(const char* p, __m256i byte) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, byte)));
  const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, byte)));
  return l | static_cast<std::uint64_t>(h) << 32;
}

// The first of the 64-byte chunks at begin + at, ... before begin + end that
// is not regular (see CopyLines), or `end`; `line` follows the last CR LF
// passed over.
[[gnu::target("avx2")]] std::size_t PassRegularChunks(const char* begin, std::size_t at, std::size_t end,
                                                      std::size_t reach, const char*& line) {
  const __m256i cr = _mm256_set1_epi8(kCr), lf = _mm256_set1_epi8(kLf);
  for (; at < end; at += 64) {
    const char* const chunk = begin + at;
    const std::uint64_t crs = WideMask(chunk, cr);
    const std::uint64_t lone = crs & ~WideMask(chunk + 1, lf);
    const std::uint64_t maybe_stop = crs & WideMask(chunk - reach, cr);
    if ((lone | maybe_stop) != 0) break;
    if (crs) line = chunk + (63 - std::countl_zero(crs)) + 2;
  }
  return at;
}

// Unknown (-1) until a list is first scanned: a small run never asks.
int g_wide_scan = -1;

bool WideScan() {
  if (g_wide_scan < 0) g_wide_scan = ProcessorHasAvx2() ? 1 : 0;
  return g_wide_scan != 0;
}
#endif

// Moves the unread rest of rbuf to just before a 64-byte boundary (or to
// the front, where no room would be left after one), then reads once after
// it: reads into aligned memory are the host's fastest copies. The rest is
// what did not fill a granule, and a line that may be `stop`: the room past
// 256 KiB takes it, so that each block gives a whole granule.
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

// The copy of CopyFileLinesUntil. Kept text goes out from rbuf itself, in
// whole granules of the file; only line ends that differ from CR LF and the
// dropped line make pieces of it be gathered. A line is settled once the
// byte after its CR is in the buffer (or nothing more comes), so CRs are
// looked for in all but the buffer's last byte. What has not gone out (less
// than a granule, and an unsettled line short enough to be `stop`) stays in
// front of the next read; while the text goes out as it came, that is a
// little more than a line.
[[nodiscard]] ErrorNumber CopyLines(TextReader& from, BlockWriter& out, std::string_view stop, bool& found) {
  std::size_t line_at = 0;  // the unsettled line's start, past from.rpos
  bool line_is_long = false;  // that line is too long to be `stop`
  while (true) {
    if (ErrorNumber e = KeepRestAndReadMore(from); e != kOk) return e;
    const char* kept = from.rbuf + from.rpos;  // the start of the text not yet sent
    const char* const begin = kept + line_at;  // where the scan starts
    const char* const end = from.rbuf + from.rlen;
    const char* const long_line = line_is_long ? begin : nullptr;
    const char* line = begin;  // where the next unsettled line starts
    const std::size_t scanned = end > begin ? static_cast<std::size_t>(end - begin) - 1 : 0;
    // 64 bytes whose CRs are all followed by LF, and where no line that ends
    // has the length of `stop` (no CR as far before a CR as a line of that
    // length and its CR LF reach), need no look at each line. That holds
    // only where the lines before started after a CR LF: a lone CR makes
    // the lines within reach after it be looked at one by one.
    const std::size_t reach = stop.size() + 2;
    std::size_t slow_until = reach + 64;  // the first chunks: the lines start before them
    for (std::size_t at = 0; at < scanned; at += 64) {
#if defined(KM_WIDE_SCAN)
      if (at >= slow_until && scanned - at >= 64 && WideScan()) {
        at = PassRegularChunks(begin, at, scanned - (scanned - at) % 64, reach, line);
        if (at >= scanned) break;
      }
#endif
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
        if (ErrorNumber e = Gather(out, "\n", 1); e != kOk) return e;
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
      return Gather(out, "\r\n", 2);
    }
    // An unsettled line too long to be `stop` goes but for its last byte,
    // which may be a CR whose LF is still to come.
    line_is_long = line == long_line || static_cast<std::size_t>(end - line) > reach - 1;
    if (line_is_long) line = end - 1;
    std::size_t taken = 0;
    if (ErrorNumber e = SendGranules(out, kept, static_cast<std::size_t>(line - kept), taken); e != kOk) return e;
    kept += taken;
    from.rpos = static_cast<std::size_t>(kept - from.rbuf);
    line_at = static_cast<std::size_t>(line - kept);
  }
}

}  // namespace

ErrorNumber CopyFileLinesUntil(TextReader& from, TextWriter& to, std::string_view stop, bool& found) {
  BeginOperation(from.path);
  found = false;
  if (!from.file.open || !IsOpen(to)) return kFileNotOpen;
  BlockWriter out;
  out.to = &to;
  // Text buffered before goes first, with the copy's first granule.
  if (ErrorNumber e = Gather(out, to.wbuf, to.wlen); e != kOk) return e;
  to.wlen = 0;
  if (ErrorNumber e = CopyLines(from, out, stop, found); e != kOk) return e;
  return SendGathered(out);
}

bool UseWideScan(bool wide) {
#if defined(KM_WIDE_SCAN)
  const bool before = WideScan();
  g_wide_scan = wide && ProcessorHasAvx2() ? 1 : 0;
  return before;
#else
  static_cast<void>(wide);
  return false;
#endif
}
