#pragma once
// The list's bytes that are carried as they are, not as lines: for the
// install, the old list as an append keeps it; for the uninstall, an early
// end-of-file mark and everything after it.
#include "dos_error_numbers.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"

// Copies the bytes of `from` (just opened) that an append keeps, all of
// them or those before a Ctrl-Z among its last 128 bytes, to `to` (nothing
// written to it yet), and sets to.ends_with_line_end as OpenForAppending
// would. Nothing is read from `from` as text afterwards.
[[nodiscard]] ErrorNumber CopyAsAppendKeeps(TextReader& from, TextWriter& to);

// After the lines of `from` were copied up to a Ctrl-Z by
// CopyFileLinesUntil (which leaves `to`'s buffer empty): where the mark
// stands more than 128 bytes before the end (where no append would write
// over it), the mark and every byte after it go to `to` unchanged. Nothing
// is read from `from` as text afterwards.
[[nodiscard]] ErrorNumber CopyFromEarlyMark(TextReader& from, TextWriter& to);
