#pragma once
// The install's writers of the module's records.
#include "platform/dos/pending_replacement.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"

// Everything the install writes, ready before the first byte of a host
// file changes.
struct PendingRecords {
  PendingReplacement config;  // KELMOOR.CFG's eight lines, flushed beside it
  TextReader list;            // 3RDPARTY.DAT as it was read
  TextWriter new_list;        // its copy with the IgmEntry, flushed beside it
  TextWriter news;            // LOGNOW.TXT, open for appending
};

// Prepares all three records (checked): a failure stops the run with
// nothing changed.
void PrepareRecords(PendingRecords& records);
// Then each takes its place, in this order: KELMOOR.CFG, the list with the
// IgmEntry, the announcement appended to LOGNOW.TXT.
void CommitConfigFile(PendingRecords& records);
void CommitIgmEntry(PendingRecords& records);
void CommitAnnouncement(PendingRecords& records);
