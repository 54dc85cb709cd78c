#include "install/write_records.h"

#include <array>
#include <source_location>
#include <string>

#include "program/shared_state.h"
#include "program/stops.h"
#include "platform/dos/pending_replacement.h"
#include "platform/dos/text_writer.h"
#include "platform/dos/short_string.h"
#include "records/records.h"
#include "records/file_names.h"

// The install writes in an order that leaves the host consistent whenever
// the power goes:
//   1. KELMOOR.CFG is written to a temporary file in the module folder,
//      flushed, renamed into place, and the folder flushed;
//   2. only then is the entry appended to 3RDPARTY.DAT, and flushed;
//   3. only then does the announcement go to LOGNOW.TXT, flushed before
//      the closing message.
// So the list never names the module while its configuration is missing or
// incomplete, and the news never tells of a module the list lacks.
void WriteConfigFile() {
  PendingReplacement config;
  Check(CreateReplacement(config, JoinShort(LordDir, kConfigTail)));
  for (const std::string& line : ConfigLines(LordDir, SysopFirst, SysopLast, BbsName, BbsType))
    Check(WriteFileLine(config.text, line));
  Check(CommitReplacement(config));
}

namespace {

// Appends lines to one of the host's files and makes them durable. Where
// the host's text does not end with a line end, one is written first, so
// the new record never runs on from the host's last line. A failure is
// reported at the caller's place, so that each file has a location of its own.
template <typename Lines>
void AppendLines(std::string_view tail, const Lines& lines,
                 std::source_location where = std::source_location::current()) {
  TextWriter file;
  Check(OpenForAppending(file, JoinShort(LordDir, tail)), where);
  if (!file.ends_with_line_end) Check(WriteFileLine(file, ""), where);
  for (const auto& line : lines) Check(WriteFileLine(file, line), where);
  Check(SyncFile(file), where);
  Check(CloseFile(file), where);
}

}  // namespace

void AppendIgmEntry() {
  const std::array<std::string, 2> entry = {IgmEntryLine(LordDir), kIgmNameLine};
  AppendLines(kListTail, entry);
}

void AppendAnnouncement() { AppendLines(kNewsTail, kAnnouncementLines); }
