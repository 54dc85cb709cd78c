#include "platform/dos/text_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/file_checks.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/path_resolver.h"
#include "platform/dos/text_reader.h"
#include "platform/host/last_failure.h"

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;

// An open handle handed to an open operation is dropped first, without its
// buffered text, as the process end would drop it.
void StartOpen(TextWriter& f, std::string_view path) {
  DropFile(f);
  f.path.assign(path);
}

// Where appending starts in the last `got` bytes `tail` of a file (those
// from `start` on): over the first Ctrl-Z among its last 128, else at its
// end (`kept` bytes of the tail stay); and whether the text left in front
// of that ends a line. Two bytes more than 128 tell that.
void FindAppendPoint(const char* tail, std::size_t got, std::uint64_t start, std::size_t& kept,
                     bool& ends_with_line_end) {
  const std::size_t searched = std::min<std::size_t>(got, kWriteBufferSize);
  const char* mark = std::find(tail + (got - searched), tail + got, kEofMark);
  kept = mark != tail + got ? static_cast<std::size_t>(mark - tail) : got;
  ends_with_line_end = start + kept == 0 || (kept >= 1 && tail[kept - 1] == kCr) ||
                       (kept >= 2 && tail[kept - 1] == kLf && tail[kept - 2] == kCr);
}

// The same for a dry run's held bytes, cut at once: nothing is written.
void PositionHeldText(TextWriter& f) {
  std::string& text = f.held_text;
  const std::size_t start = text.size() - std::min<std::size_t>(text.size(), kWriteBufferSize + 2);
  std::size_t kept = 0;
  FindAppendPoint(text.data() + start, text.size() - start, start, kept, f.ends_with_line_end);
  text.resize(start + kept);
  f.at = text.size();
}

// All the bytes of an open file.
[[nodiscard]] ErrorNumber ReadAll(HeldFile& file, std::string& bytes) {
  bytes.clear();
  if (ErrorNumber e = MoveInFile(file, 0); e != kOk) return e;
  char chunk[16 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (ErrorNumber e = ReadFromFile(file, chunk, sizeof chunk, got); e != kOk) return e;
    if (got == 0) return kOk;
    bytes.append(chunk, got);
  }
}

}  // namespace

ErrorNumber FindAppendPosition(HeldFile& file, std::uint64_t& write_at, bool& cut, bool& ends_with_line_end) {
  char tail[kWriteBufferSize + 2];
  std::uint64_t length = 0;
  if (ErrorNumber e = LengthOfFile(file, length); e != kOk) return e;
  const std::uint64_t window = std::min<std::uint64_t>(length, sizeof tail);
  const std::uint64_t start = length - window;
  std::size_t got = 0;
  if (ErrorNumber e = MoveInFile(file, start); e != kOk) return e;
  if (ErrorNumber e = ReadFromFile(file, tail, static_cast<std::size_t>(window), got); e != kOk) return e;
  std::size_t kept = got;
  FindAppendPoint(tail, got, start, kept, ends_with_line_end);
  cut = kept != got;
  write_at = start + kept;
  return kOk;
}

void DropFile(TextWriter& f) {
  f.file = HeldFile{};
  f.wlen = 0;
  f.at = 0;
  f.ends_with_line_end = true;
  f.folder.reset();
  f.name.clear();
  f.made_here = false;
  f.mode_of_new_file = false;
  f.host.clear();
  f.held = false;
  f.held_text.clear();
  f.append_at = 0;
  f.cut_at_append = false;
  f.ready = false;
}

std::string BytesForDryRun(const HeldFolder& folder, const std::string& name, const std::string& host) {
  if (const std::string* held = HeldText(host); held != nullptr) return *held;
  std::string bytes;
  HeldFile file;
  if (PinFile(folder, name, file) != kOk || file.facts.kind != EntryKind::File ||
      OpenPinnedFile(folder, name, false, file) != kOk || ReadAll(file, bytes) != kOk) {
    bytes.clear();
  }
  (void)CloseHeldFile(file);
  return bytes;
}

ErrorNumber CreateForWriting(TextWriter& f, std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = ResolveToMakeAnew(path, where, leftover); e != kOk) return e;
  StartOpen(f, path);
  const HeldFolder& folder = where.Folder();
  NoteFileBefore(path, where.host, leftover && !HeldAsGone(where.host));
  f.host = where.host;
  if (DryRun()) {
    // Made at once, as on the host, where it stays if the run stops here.
    f.held = true;
    NoteFileWritten(f.host, false, "");
  } else {
    // Removed and made anew rather than cut: a link planted under the name
    // would lead the text elsewhere, a file with other names would change
    // under them too. A name taken again in between is refused.
    if (leftover) {
      if (ErrorNumber e = RemoveName(folder, where.name); e != kOk && e != kFileNotFound) return e;
      NoteFileGone(f.host);
    }
    if (ErrorNumber e = MakeFile(folder, where.name, f.file); e != kOk) return e;
    NoteFileWritten(f.host, false);
  }
  f.owner = folder.facts.owner;
  f.group = folder.facts.group;
  f.mode_of_new_file = true;
  f.made_here = true;
  f.name = where.name;
  f.folder = where.Shared();
  return kOk;
}

ErrorNumber OpenForAppending(TextWriter& f, std::string_view path) {
  if (ErrorNumber e = OpenForAppendingLater(f, path); e != kOk) return e;
  const ErrorNumber e = StartAppending(f);
  if (e != kOk) DropFile(f);
  return e;
}

ErrorNumber OpenForAppendingLater(TextWriter& f, std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  if (ErrorNumber e = ResolveFilePath(path, where); e != kOk) return e;
  if (where.is_root || !where.found) return CheckOpenable(where, where.facts, true);
  StartOpen(f, path);
  // The file a link there leads to is written, where the link rule lets a
  // write go through the link.
  const HeldFolder* folder = &where.Folder();
  std::string name = where.name;
  EntryFacts entry = where.facts;
  bool safe = where.safe_for_writing;
  LinkEnd end;
  if (entry.kind == EntryKind::Link) {
    if (ErrorNumber e = FollowLink(where.Folder(), where.name, end); e != kOk) return e;
    if (end.name.empty()) return ADirectory();
    folder = &end.folder;
    name = end.name;
    entry = end.facts;
    safe = safe && end.safe_for_writing;
  }
  if (ErrorNumber e = CheckOpenable(where, entry, true); e != kOk) return e;
  if (ErrorNumber e = CheckWritableWay(safe); e != kOk) return e;
  HeldFile file;
  if (ErrorNumber e = PinFile(*folder, name, file); e != kOk) return e;
  if (ErrorNumber e = CheckOpenable(where, file.facts, true); e != kOk) return e;
  if (ErrorNumber e = CheckNoForeignNames(*folder, file.facts); e != kOk) return e;
  if (ErrorNumber e = OpenPinnedFile(*folder, name, true, file); e != kOk) return e;
  f.file = std::move(file);
  f.host = where.host;
  if (DryRun()) {
    // Its bytes as the run would find them, held from here on.
    const std::string* held = HeldText(f.host);
    std::string bytes;
    if (held != nullptr) {
      bytes = *held;
    } else if (ErrorNumber e = ReadAll(f.file, bytes); e != kOk) {
      DropFile(f);
      return e;
    }
    (void)CloseHeldFile(f.file);
    NoteFileBefore(path, f.host, true, bytes);
    f.held = true;
    f.held_text = std::move(bytes);
    PositionHeldText(f);
    return kOk;
  }
  NoteFileBefore(path, f.host, true);
  if (ErrorNumber e = FindAppendPosition(f.file, f.append_at, f.cut_at_append, f.ends_with_line_end); e != kOk) {
    DropFile(f);
    return e;
  }
  return kOk;
}

ErrorNumber StartAppending(TextWriter& f) {
  BeginOperation(f.path);
  if (!IsOpen(f)) return kFileNotOpen;
  if (f.held) return kOk;
  if (f.cut_at_append) {
    if (ErrorNumber e = CutFile(f.file, f.append_at); e != kOk) return e;
    NoteFileWritten(f.host, true);
    f.cut_at_append = false;
  }
  f.at = f.append_at;
  return MoveInFile(f.file, f.append_at);
}

ErrorNumber WriteOut(TextWriter& f, const char* data, std::size_t size) {
  f.at += size;
  if (f.held) {
    f.held_text.append(data, size);
    return kOk;
  }
  // Noted before the write: a failed one may still have placed a part.
  if (size > 0) NoteFileWritten(f.host, !f.made_here);
  return WriteToFile(f.file, data, size);
}

ErrorNumber FlushWriteBuffer(TextWriter& f) {
  const std::size_t size = f.wlen;
  f.wlen = 0;
  return WriteOut(f, f.wbuf, size);
}

ErrorNumber SyncFile(TextWriter& f) {
  BeginOperation(f.path);
  if (!IsOpen(f)) return kFileNotOpen;
  if (f.wlen > 0) {
    if (ErrorNumber e = FlushWriteBuffer(f); e != kOk) return e;
  }
  if (f.held) {
    NoteFileWritten(f.host, !f.made_here, f.held_text);
    return kOk;
  }
  return FlushFile(f.file);
}

ErrorNumber WriteFileText(TextWriter& f, std::string_view text) {
  BeginOperation(f.path);
  if (!IsOpen(f)) return kFileNotOpen;
  while (!text.empty()) {
    // Whole buffers' worth of text goes to the medium in one piece.
    if (f.wlen == 0 && text.size() >= kWriteBufferSize) {
      const std::size_t whole = text.size() - text.size() % kWriteBufferSize;
      if (ErrorNumber e = WriteOut(f, text.data(), whole); e != kOk) return e;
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

ErrorNumber WriteFileLine(TextWriter& f, std::string_view text) {
  if (ErrorNumber e = WriteFileText(f, text); e != kOk) return e;
  return WriteFileText(f, "\r\n");
}

ErrorNumber CloseFile(TextWriter& f) {
  BeginOperation(f.path);
  if (!IsOpen(f)) return kFileNotOpen;
  ErrorNumber error = f.wlen > 0 ? FlushWriteBuffer(f) : kOk;
  if (f.held) {
    NoteFileWritten(f.host, !f.made_here, f.held_text);
    DropFile(f);
    return error;
  }
  // A file made here takes the owner and group of its folder once written,
  // and the mode the process's settings give a new file.
  if (error == kOk && f.made_here)
    error = GiveOwnerAndMode(f.file, f.owner, f.group, f.mode_of_new_file ? NewFileMode() : f.mode);
  const ErrorNumber closed = CloseHeldFile(f.file);
  if (error == kOk) error = closed;
  DropFile(f);
  return error;
}
