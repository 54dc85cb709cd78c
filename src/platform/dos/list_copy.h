#pragma once
// The fast copy of the host's list: its lines carried from a reader to a
// writer in large blocks until one of them is the module's entry line.
#include <cstddef>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"

// The copy's writes end on multiples of this many bytes of the file, but
// for the last of each copy: the host caches a file in large pieces only
// for writes as large and aligned.
constexpr std::size_t kCopyWriteGranule = 256 * 1024;

// Copies the lines of `from`, from where reading stands, to `to`, each ended
// by CR LF as WriteFileLine ends it, until a line equal to `stop` (at most
// 255 characters) has been read: that line is not copied, and `found` tells
// whether there was one. Lines of any length are carried whole while only a
// buffer's worth is held in memory; the copied text goes to the medium in
// large blocks, past the 128-byte buffer (emptied first).
[[nodiscard]] ErrorNumber CopyFileLinesUntil(TextReader& from, TextWriter& to, std::string_view stop, bool& found);

// For tests: whether the scan passes over regular lines 32 bytes at a time
// where the machine can (on by default there), or as other machines do;
// gives the choice before.
bool UseWideScan(bool wide);
