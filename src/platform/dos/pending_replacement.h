#pragma once
// A file written whole before it takes the place of another: its text goes
// to a private temporary file beside the name, which keeps its old bytes
// (or stays absent) until the commit puts the whole new file there.
#include <cstdint>
#include <string>
#include <string_view>

#include "dos_error_numbers.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/text_writer.h"

struct PendingReplacement {
  TextWriter text;     // written as any text file
  SharedFolder folder;  // the folder of the name it takes
  std::string name;    // the name, as the host spells it where it exists
  std::string host;    // the host path of that name, for the log of changes
  // What the new file takes before it is flushed: the folder's owner and
  // group, the mode of a new file.
  std::uint32_t owner = 0, group = 0, mode = 0;
};

// The checks and errors of CreateForWriting; the text then goes to the
// temporary file.
[[nodiscard]] ErrorNumber CreateReplacement(PendingReplacement& r, std::string_view path);
// The temporary's text written out; it takes its owner and mode and is
// flushed to the disk. Nothing has taken the name yet, so that a failure
// here leaves the old file as it was.
[[nodiscard]] ErrorNumber FlushReplacement(PendingReplacement& r);
// FlushReplacement where it was not done, then the temporary is renamed
// over the name and the folder is flushed. It is gone afterwards, whatever
// the outcome.
[[nodiscard]] ErrorNumber CommitReplacement(PendingReplacement& r);
// Lets the temporary go without a word, named or not: the name keeps what
// it had, and the failure noted last stays noted.
void DiscardReplacement(PendingReplacement& r);
