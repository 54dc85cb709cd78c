#pragma once
// Text files opened for reading, with DOS semantics: lines end at CR (an LF
// right after it is taken with it), Ctrl-Z ends the readable text. Each
// operation returns its DOS error number (0 for success); results are
// valid only on success.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/held_folder.h"

// Reads come in blocks of 256 KiB, with room for what the list's copy keeps
// from the block before: a list of millions of lines is scanned in a few
// hundred of them.
constexpr std::size_t kReadBufferSize = 256 * 1024 + 4096;
constexpr char kEofMark = 26;  // Ctrl-Z

// One text file open for reading. The caller owns it.
struct TextReader {
  HeldFile file;
  std::string path;  // as opened (DOS form), for the line that names a failure
  // Where the file's name is (the end of a link there): the file may be
  // replaced in its place (replace_file.h).
  SharedFolder folder;
  std::string name;
  bool safe_for_writing = false;  // every link on the way to it kept the link rule
  std::string host;  // the host path its DOS path reached, for the log of changes
  // Bytes read ahead but not yet taken.
  alignas(64) char rbuf[kReadBufferSize];
  std::size_t rpos = 0, rlen = 0;
  bool at_physical_end = false;
  bool at_mark = false;  // rbuf's text stops at a Ctrl-Z: nothing after it is read
  std::uint64_t read_to = 0;  // how far into the file ReadMore has read
  std::uint64_t mark_at = 0;  // where the Ctrl-Z stands in the file, once at_mark
};

// Opens the file, following a link there; a FIFO, device or socket is
// refused before anything opens it.
[[nodiscard]] ErrorNumber OpenForReading(TextReader& f, std::string_view path);
// The next line, its first 255 characters.
[[nodiscard]] ErrorNumber ReadFileLine(TextReader& f, std::string& line);
[[nodiscard]] ErrorNumber AtFileEnd(TextReader& f, bool& at_end);
// Closes the file; the handle is closed even when this fails.
[[nodiscard]] ErrorNumber CloseFile(TextReader& f);

// For the list's copy: the readable text is in rbuf[rpos, rlen), and more
// comes by ReadMore unless NothingMoreToRead.
[[nodiscard]] ErrorNumber ReadMore(TextReader& f);
inline bool NothingMoreToRead(const TextReader& f) { return f.at_physical_end || f.at_mark; }
