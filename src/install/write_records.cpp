#include "install/write_records.h"

#include <source_location>
#include <string>

#include "program/shared_state.h"
#include "program/stops.h"
#include "platform/dos/list_bytes.h"
#include "platform/dos/replace_file.h"
#include "platform/dos/short_string.h"
#include "platform/dos/temp_files.h"
#include "records/records.h"
#include "records/file_names.h"

// The install leaves the host consistent whenever it stops and whenever
// the power goes:
//   - first everything is made ready, with no host file touched: KELMOOR.CFG
//     written to a private temporary beside it and flushed, the list's new
//     copy (its old bytes and the entry) likewise beside the list, and
//     LOGNOW.TXT opened for appending. Whatever fails here (a list or news
//     file missing, read-only, or no file) stops the run with nothing
//     changed, so that running it again adds no second entry;
//   - then KELMOOR.CFG takes its name and its folder is flushed; only then
//     does the new list take the list's name in one step, flushed; only then
//     does the announcement go to LOGNOW.TXT, flushed before the closing
//     message. The news file is appended in place, as the host game appends
//     to it while it runs: a copy put in its place would lose its lines.
// So the list is always the whole old or the whole new one, it never names
// the module while its configuration is missing or incomplete, and the news
// never tells of a module the list lacks.
namespace {

// A failure while the records are made ready stops the run, and what was
// made for them goes first: a host without unnamed files has named them.
void Ready(PendingRecords& r, ErrorNumber e, std::source_location where = std::source_location::current()) {
  if (e == kOk) return;
  DiscardReplacement(r.config);
  DiscardCopyBeside(r.new_list);
  Check(e, where);
}

}  // namespace

void PrepareRecords(PendingRecords& r) {
  Ready(r, CreateReplacement(r.config, JoinShort(LordDir, kConfigTail)));
  for (const std::string& line : ConfigLines(LordDir, SysopFirst, SysopLast, BbsName, BbsType))
    Ready(r, WriteFileLine(r.config.text, line));
  Ready(r, FlushReplacement(r.config));

  const std::string list_path = JoinShort(LordDir, kListTail);
  // What a run killed between naming a copy and renaming it left behind.
  RemoveStrayTemporariesBeside(list_path);
  Ready(r, OpenForReading(r.list, list_path));
  Ready(r, CreateCopyBeside(r.new_list, r.list));
  // The old bytes as an append keeps them; where the text does not end
  // with a line end, one comes first, so that the entry never runs on from
  // the host's last line.
  Ready(r, CopyAsAppendKeeps(r.list, r.new_list));
  if (!r.new_list.ends_with_line_end) Ready(r, WriteFileLine(r.new_list, ""));
  Ready(r, WriteFileLine(r.new_list, IgmEntryLine(LordDir)));
  Ready(r, WriteFileLine(r.new_list, kIgmNameLine));
  Ready(r, FlushNewCopy(r.new_list, r.list));

  Ready(r, OpenForAppendingLater(r.news, JoinShort(LordDir, kNewsTail)));
}

void CommitConfigFile(PendingRecords& r) { Check(CommitReplacement(r.config)); }

// Only while the list's name still is the file that was read.
void CommitIgmEntry(PendingRecords& r) { Check(ReplaceFile(r.new_list, r.list)); }

void CommitAnnouncement(PendingRecords& r) {
  Check(StartAppending(r.news));
  if (!r.news.ends_with_line_end) Check(WriteFileLine(r.news, ""));
  for (const char* line : kAnnouncementLines) Check(WriteFileLine(r.news, line));
  Check(SyncFile(r.news));
  Check(CloseFile(r.news));
}
