#pragma once
// File and directory operations with DOS semantics. Each returns its DOS
// error number (0 for success); results are valid only on success.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

constexpr std::size_t kWriteBufferSize = 128;
// Reads come in blocks this large: a list of millions of lines is scanned
// in a few hundred of them.
constexpr std::size_t kReadBufferSize = 128 * 1024;
constexpr std::size_t kFilePathMax = 79;
constexpr std::size_t kDirPathMax = 127;
constexpr char kEofMark = 26;  // Ctrl-Z

constexpr unsigned kAttrReadOnly = 1;
constexpr unsigned kAttrHidden = 2;
constexpr unsigned kAttrSystem = 4;
constexpr unsigned kAttrVolumeLabel = 8;
constexpr unsigned kAttrDirectory = 16;
constexpr unsigned kAttrArchive = 32;

// One open text file. The caller owns it.
struct TextFile {
  int fd = -1;
  bool writing = false;
  std::string path;       // as opened (DOS form)
  std::string host_path;  // where it lies on the host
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
};

ErrorNumber OpenForReading(TextFile& f, std::string_view path);
ErrorNumber CreateForWriting(TextFile& f, std::string_view path);
ErrorNumber OpenForAppending(TextFile& f, std::string_view path);
// The next line, its first 255 characters.
ErrorNumber ReadFileLine(TextFile& f, std::string& line);
// The next line whole, however long (for copying text that must not be cut).
ErrorNumber ReadFileLineWhole(TextFile& f, std::string& line);
ErrorNumber AtFileEnd(TextFile& f, bool& at_end);
// Copies the lines of `from`, from where reading stands, to `to`, each ended
// by CR LF as WriteFileLine ends it, until a line equal to `stop` (at most
// 255 characters) has been read: that line is not copied, and `found` tells
// whether there was one. Lines of any length are carried whole while only a
// buffer's worth is held in memory; the copied text goes to the medium in
// large blocks, past the 128-byte buffer (emptied first).
ErrorNumber CopyFileLinesUntil(TextFile& from, TextFile& to, std::string_view stop, bool& found);
ErrorNumber WriteFileText(TextFile& f, std::string_view text);
ErrorNumber WriteFileLine(TextFile& f, std::string_view text);
ErrorNumber CloseFile(TextFile& f);
ErrorNumber EraseFile(std::string_view path);
ErrorNumber RenameFile(std::string_view from, std::string_view to);

// Puts the closed file `from` in the place of the existing file `target`
// in one atomic step: `from`'s bytes are flushed to the disk, the new list
// takes `target`'s host name, permission bits and (where allowed) owner, is
// renamed over it, and the directory is flushed. At every moment `target`
// is either its old bytes or the new ones. Fails with 5 (and changes
// nothing) where `target` is read-only or EraseFile would be refused; works
// across drives by copying into the target's directory first. `from` is
// gone afterwards.
ErrorNumber ReplaceFile(std::string_view from, std::string_view target);

std::string GetCurrentDir();
ErrorNumber ChangeDir(std::string_view path);
ErrorNumber RemoveDir(std::string_view path);
ErrorNumber GetEntryAttributes(std::string_view path, unsigned& attributes);
