#pragma once
// Text files opened for writing, with DOS semantics: text goes out byte for
// byte through a 128-byte buffer; appending starts over an end-of-file mark
// in the last 128 bytes. Each operation returns its DOS error number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/held_folder.h"

constexpr std::size_t kWriteBufferSize = 128;

// One text file open for writing. The caller owns it.
struct TextWriter {
  HeldFile file;
  std::string path;  // as opened (DOS form), for the line that names a failure
  // The 128-byte buffer that goes to the medium when full or closed.
  char wbuf[kWriteBufferSize];
  std::size_t wlen = 0;
  // Where the next byte sent goes in the file: large copies keep their
  // writes on whole pages of the file by it.
  std::uint64_t at = 0;
  // Set by OpenForAppending: the text before the write position is empty
  // or ends with a line end (CR, or CR LF), so appended lines start a line.
  bool ends_with_line_end = true;
  // Set by OpenForAppendingLater: where StartAppending puts the write
  // position, and whether it cuts the file there (a Ctrl-Z to write over).
  std::uint64_t append_at = 0;
  bool cut_at_append = false;
  // Written whole, given its owner and mode and flushed: only its name is
  // still to come (pending_replacement.h, replace_file.h).
  bool ready = false;
  // Set by CreateForWriting: where the new file's name is, and the owner,
  // group and mode it takes when it is closed (private until then).
  SharedFolder folder;
  std::string name;
  bool made_here = false;
  std::uint32_t owner = 0, group = 0, mode = 0;
  bool mode_of_new_file = false;  // the mode the process gives a new file, asked at the close
  std::string host;  // the host path its DOS path reached, for the log of changes
  // A dry run's file (host_changes.h): its bytes are held here, the host's
  // file is neither made nor written.
  bool held = false;
  std::string held_text;
};

// Makes the file anew: a leftover entry of that name (a file, a link, a
// file with other names) is removed first, and the new one is made
// exclusively, never through a link, readable by the process's user alone
// until CloseFile gives it the folder's owner and group.
[[nodiscard]] ErrorNumber CreateForWriting(TextWriter& f, std::string_view path);
// Opens an existing file (following a link there by the link rule) for
// writing at its end, over a Ctrl-Z in its last 128 bytes.
[[nodiscard]] ErrorNumber OpenForAppending(TextWriter& f, std::string_view path);
// The same checks and opening, with nothing of the file changed yet:
// StartAppending, before the first line, cuts off the Ctrl-Z to write over
// and moves to the write position.
[[nodiscard]] ErrorNumber OpenForAppendingLater(TextWriter& f, std::string_view path);
[[nodiscard]] ErrorNumber StartAppending(TextWriter& f);
// Where an append to `file` starts: `write_at`, the first Ctrl-Z among its
// last 128 bytes (`cut`: the file is to be cut there) or its end; and
// whether the text before it is empty or ends with a line end.
[[nodiscard]] ErrorNumber FindAppendPosition(HeldFile& file, std::uint64_t& write_at, bool& cut,
                                             bool& ends_with_line_end);
[[nodiscard]] ErrorNumber WriteFileText(TextWriter& f, std::string_view text);
[[nodiscard]] ErrorNumber WriteFileLine(TextWriter& f, std::string_view text);
// Writes the buffered text and makes the file's bytes durable.
[[nodiscard]] ErrorNumber SyncFile(TextWriter& f);
// Writes the buffered text and closes the file; the handle is closed even
// when this fails.
[[nodiscard]] ErrorNumber CloseFile(TextWriter& f);

// Sends the buffered text to the medium; what failed to go out is not
// offered again.
[[nodiscard]] ErrorNumber FlushWriteBuffer(TextWriter& f);
// Sends bytes past the buffer: to the medium, or to a dry run's held text.
[[nodiscard]] ErrorNumber WriteOut(TextWriter& f, const char* data, std::size_t size);
// Open for writing: a file on the host, or a dry run's held one.
inline bool IsOpen(const TextWriter& f) { return f.file.open || f.held; }
// What the file `name` of `folder` (at `host`) holds for a dry run: the
// bytes the run has given it, else those on the host; "" where it has none.
std::string BytesForDryRun(const HeldFolder& folder, const std::string& name, const std::string& host);
// Forgets the handle without a word, as the process's end would.
void DropFile(TextWriter& f);
