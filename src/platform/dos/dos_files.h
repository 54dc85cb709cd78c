#pragma once
// File and directory operations with DOS semantics. Each returns its DOS
// error number (0 for success); results are valid only on success.
#include <cstddef>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/dos_limits.h"

constexpr std::size_t kWriteBufferSize = 128;
// Reads come in blocks this large: a list of millions of lines is scanned
// in a few hundred of them.
constexpr std::size_t kReadBufferSize = 128 * 1024;
constexpr char kEofMark = 26;  // Ctrl-Z

constexpr unsigned kAttrReadOnly = 1;
constexpr unsigned kAttrHidden = 2;
constexpr unsigned kAttrVolumeLabel = 8;
constexpr unsigned kAttrDirectory = 16;
constexpr unsigned kAttrArchive = 32;

// One open text file. The caller owns it.
struct TextFile {
  int fd = -1;
  bool writing = false;
  std::string path;  // as opened (DOS form), for the line that names a failure
  // Writing: the 128-byte buffer that goes to the medium when full or closed.
  char wbuf[kWriteBufferSize];
  std::size_t wlen = 0;
  // Reading: bytes read ahead but not yet taken.
  alignas(64) char rbuf[kReadBufferSize];
  std::size_t rpos = 0, rlen = 0;
  bool at_physical_end = false;
  bool at_mark = false;  // rbuf's text stops at a Ctrl-Z: nothing after it is read
  // Set by OpenForAppending: the text before the write position is empty
  // or ends with a line end (CR, or CR LF), so appended lines start a line.
  bool ends_with_line_end = true;
  // Set by CreateReplacement: the file written is a temporary one that
  // takes the place of `replaces` (a host path) at CommitReplacement.
  std::string replaces;
  std::string temp_dir, temp_name, temp_path;
};

[[nodiscard]] ErrorNumber OpenForReading(TextFile& f, std::string_view path);
// Makes the file anew: a leftover entry of that name (a file, a link, a
// file with other names) is removed first, and the new one is made
// exclusively, never through a link.
[[nodiscard]] ErrorNumber CreateForWriting(TextFile& f, std::string_view path);
// Like CreateForWriting, with the same checks and errors, but the text goes
// to a temporary file in the same folder; `path` keeps its old bytes (or
// stays absent) until CommitReplacement puts the whole new file in its
// place: flushed to the disk, renamed over `path`, the folder flushed.
[[nodiscard]] ErrorNumber CreateReplacement(TextFile& f, std::string_view path);
[[nodiscard]] ErrorNumber CommitReplacement(TextFile& f);
// Writes the buffered text and makes the file's bytes durable.
[[nodiscard]] ErrorNumber SyncFile(TextFile& f);
[[nodiscard]] ErrorNumber OpenForAppending(TextFile& f, std::string_view path);
// The next line, its first 255 characters.
[[nodiscard]] ErrorNumber ReadFileLine(TextFile& f, std::string& line);
[[nodiscard]] ErrorNumber AtFileEnd(TextFile& f, bool& at_end);
// Copies the lines of `from`, from where reading stands, to `to`, each ended
// by CR LF as WriteFileLine ends it, until a line equal to `stop` (at most
// 255 characters) has been read: that line is not copied, and `found` tells
// whether there was one. Lines of any length are carried whole while only a
// buffer's worth is held in memory; the copied text goes to the medium in
// large blocks, past the 128-byte buffer (emptied first).
[[nodiscard]] ErrorNumber CopyFileLinesUntil(TextFile& from, TextFile& to, std::string_view stop, bool& found);
[[nodiscard]] ErrorNumber WriteFileText(TextFile& f, std::string_view text);
[[nodiscard]] ErrorNumber WriteFileLine(TextFile& f, std::string_view text);
[[nodiscard]] ErrorNumber CloseFile(TextFile& f);
[[nodiscard]] ErrorNumber EraseFile(std::string_view path);
[[nodiscard]] ErrorNumber GetEntryAttributes(std::string_view path, unsigned& attributes);
