#include "platform/dos/list_bytes.h"

#include <algorithm>
#include <cstdint>

#include "platform/dos/list_copy.h"
#include "platform/host/last_failure.h"

namespace {

// Copies `count` bytes of `from`'s file from `offset` on to `to`, through
// the reader's own buffer: `from` is read as text no more. Nothing waits in
// `to`'s buffer: both callers come before any line or after the line copy,
// which writes past it.
[[nodiscard]] ErrorNumber CopyRange(TextReader& from, std::uint64_t offset, std::uint64_t count, TextWriter& to) {
  // `from`'s operation is begun by the caller; each block names its own file.
  if (ErrorNumber e = MoveInFile(from.file, offset); e != kOk) return e;
  while (count > 0) {
    // Writes that end on the copy's granules of the file, as the line copy's.
    const std::uint64_t to_granule = kCopyWriteGranule - to.at % kCopyWriteGranule;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, to_granule));
    std::size_t got = 0;
    BeginOperation(from.path);
    if (ErrorNumber e = ReadFromFile(from.file, from.rbuf, want, got); e != kOk) return e;
    if (got == 0) return kOk;  // cut short meanwhile: what there was
    BeginOperation(to.path);
    if (ErrorNumber e = WriteOut(to, from.rbuf, got); e != kOk) return e;
    count -= got;
  }
  return kOk;
}

}  // namespace

ErrorNumber CopyAsAppendKeeps(TextReader& from, TextWriter& to) {
  BeginOperation(from.path);
  if (!from.file.open || !IsOpen(to)) return kFileNotOpen;
  std::uint64_t keep = 0;
  bool cut = false;
  if (ErrorNumber e = FindAppendPosition(from.file, keep, cut, to.ends_with_line_end); e != kOk) return e;
  return CopyRange(from, 0, keep, to);
}

ErrorNumber CopyFromEarlyMark(TextReader& from, TextWriter& to) {
  BeginOperation(from.path);
  if (!from.file.open || !IsOpen(to)) return kFileNotOpen;
  if (!from.at_mark) return kOk;
  std::uint64_t length = 0;
  if (ErrorNumber e = LengthOfFile(from.file, length); e != kOk) return e;
  if (length - from.mark_at <= kWriteBufferSize) return kOk;  // an append's to write over
  return CopyRange(from, from.mark_at, length - from.mark_at, to);
}
