#include "platform/dos/text_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/file_checks.h"
#include "platform/dos/path_resolver.h"
#include "platform/dos/short_string.h"
#include "platform/host/last_failure.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

void MarkClosed(TextReader& f) {
  f.file = HeldFile{};
  f.folder.reset();
  f.name.clear();
  f.safe_for_writing = false;
  f.host.clear();
  f.rpos = f.rlen = 0;
  f.at_physical_end = false;
  f.at_mark = false;
  f.read_to = f.mark_at = 0;
}

// Makes at least one unread byte available unless the readable text has ended.
[[nodiscard]] ErrorNumber FillReadBuffer(TextReader& f) {
  if (f.rpos < f.rlen || NothingMoreToRead(f)) return kOk;
  f.rpos = f.rlen = 0;
  return ReadMore(f);
}

}  // namespace

ErrorNumber ReadMore(TextReader& f) {
  std::size_t n = 0;
  if (ErrorNumber e = ReadOnce(f.file, f.rbuf + f.rlen, kReadBufferSize - f.rlen, n); e != kOk) return e;
  if (n == 0) f.at_physical_end = true;
  // Text from a Ctrl-Z on is cut off here, once, so that line scans look
  // for CR alone.
  const char* fresh = f.rbuf + f.rlen;
  const auto* mark = static_cast<const char*>(std::memchr(fresh, kEofMark, n));
  f.rlen += mark ? static_cast<std::size_t>(mark - fresh) : n;
  f.at_mark = mark != nullptr;
  if (mark) f.mark_at = f.read_to + static_cast<std::size_t>(mark - fresh);
  f.read_to += n;
  return kOk;
}

ErrorNumber OpenForReading(TextReader& f, std::string_view path) {
  BeginOperation(path);
  MarkClosed(f);  // an open handle handed over is dropped first, as the process end would drop it
  f.path.assign(path);
  ResolvedPath where;
  if (ErrorNumber e = ResolveFilePathUnderLock(path, where); e != kOk) return e;
  if (where.is_root || !where.found) return CheckOpenable(where, where.facts, false);
  // The file a link there leads to is read, in its own folder.
  SharedFolder folder = where.Shared();
  std::string name = where.name;
  EntryFacts entry = where.facts;
  bool safe = where.safe_for_writing;
  if (entry.kind == EntryKind::Link) {
    LinkEnd end;
    if (ErrorNumber e = FollowLink(where.Folder(), where.name, end); e != kOk) return e;
    if (end.name.empty()) return ADirectory();
    folder = Share(std::move(end.folder));
    name = end.name;
    entry = end.facts;
    safe = safe && end.safe_for_writing;
  }
  if (ErrorNumber e = CheckOpenable(where, entry, false); e != kOk) return e;
  HeldFile file;
  if (ErrorNumber e = PinFile(*folder, name, file); e != kOk) return e;
  // What is pinned is what is opened: checked again, on the pinned file.
  if (ErrorNumber e = CheckOpenable(where, file.facts, false); e != kOk) return e;
  if (ErrorNumber e = OpenPinnedFile(*folder, name, false, file); e != kOk) return e;
  f.file = std::move(file);
  f.folder = std::move(folder);
  f.name = name;
  f.safe_for_writing = safe;
  f.host = where.host;
  return kOk;
}

ErrorNumber ReadFileLine(TextReader& f, std::string& line) {
  BeginOperation(f.path);
  line.clear();
  if (!f.file.open) return kFileNotOpen;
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

ErrorNumber AtFileEnd(TextReader& f, bool& at_end) {
  BeginOperation(f.path);
  at_end = true;
  if (!f.file.open) return kFileNotOpen;
  if (ErrorNumber e = FillReadBuffer(f); e != kOk) return e;
  at_end = f.rpos == f.rlen;
  return kOk;
}

ErrorNumber CloseFile(TextReader& f) {
  BeginOperation(f.path);
  if (!f.file.open) return kFileNotOpen;
  const ErrorNumber error = CloseHeldFile(f.file);
  MarkClosed(f);
  return error;
}
