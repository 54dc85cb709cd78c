#pragma once
// The durable, atomic replacement of the host's list by its new copy.
#include "dos_error_numbers.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"

// Puts the new copy `copy` (a file CreateForWriting made and the copy
// wrote, still open) in the place of the list `list` it was copied from
// (still open), in one atomic step, and only while the list's name still
// is the very file that was read: otherwise 5 (2 where the name is gone),
// and both files stay. The copy
// takes the list's owner, group and permission bits before it is flushed to
// the disk; it is moved by its held folder and name into the list's folder
// (the folder of the file a link there leads to) and checked to be the file
// written, then exchanged with the list, and the folder is flushed. Across
// host file systems its bytes are copied from its descriptor into a private
// temporary beside the list first. At every moment the list's name holds its
// old bytes or the new ones. Refused with 5 before anything changes where
// the list is read-only, is the copy itself, or lies behind a link that the
// link rule keeps writes from. Both files are closed afterwards.
[[nodiscard]] ErrorNumber ReplaceFile(TextWriter& copy, TextReader& list);

// Makes the new copy of `list` (open for reading) as a private temporary
// beside it, for ReplaceFile, which names it and exchanges it there.
[[nodiscard]] ErrorNumber CreateCopyBeside(TextWriter& copy, const TextReader& list);
// ReplaceFile's work on the copy, done ahead of it: the refusals made, the
// copy's text written out, given the list's owner and mode and flushed.
// Nothing on the disk has changed when it fails; ReplaceFile then only puts
// the copy in place.
[[nodiscard]] ErrorNumber FlushNewCopy(TextWriter& copy, const TextReader& list);
// Lets a copy CreateCopyBeside made go without a word, named or not; the
// failure noted last stays noted.
void DiscardCopyBeside(TextWriter& copy);
