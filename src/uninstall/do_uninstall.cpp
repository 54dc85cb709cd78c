#include "uninstall/do_uninstall.h"

#include <array>
#include <string>

#include "program/shared_state.h"
#include "program/run_log.h"
#include "program/stops.h"
#include "console/colour_text.h"
#include "console/more_pause.h"
#include "program/one_run_at_a_time.h"
#include "records/records.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/list_bytes.h"
#include "platform/dos/list_copy.h"
#include "platform/dos/replace_file.h"
#include "platform/dos/short_string.h"
#include "platform/dos/temp_files.h"
#include "platform/dos/text_reader.h"
#include "platform/dos/text_writer.h"
#include "uninstall/file_exists.h"
#include "records/file_names.h"

namespace {

[[noreturn]] void StopAfterMessage() {
  MorePause();
  StopProgram(0);
}

[[noreturn]] void StopAfterFailureMessage() {
  MorePause();
  HandledFailureStop();
}

// Copies the host's list to TEMP.FIL without every copy of the entry line
// and the line after it. Lines are carried over whole, however long: a
// shortened line would corrupt another module's entry.
void CopyListWithoutEntry(TextReader& list, TextWriter& temp, const std::string& entry) {
  std::string name_line;
  for (;;) {
    bool found = false;
    Check(CopyFileLinesUntil(list, temp, entry, found));
    if (!found) break;
    Check(ReadFileLine(list, name_line));  // skipped, however long; nothing at the end
  }
  // DOS readers stop at an end-of-file mark, but what lies after an early
  // one is the sysop's still, and goes over unchanged with the mark.
  Check(CopyFromEarlyMark(list, temp));
}

}  // namespace

void DoUninstall() {
  // One run at a time: the module folder's lock, then the host list's
  // (always in this order), held to the end of the run.
  LockForEdit(kConfigName, false);
  // What a run killed between naming a copy and renaming it left behind.
  RemoveStrayTemporariesBeside(kConfigName);
  TextReader config;
  if (ErrorNumber e = OpenForReading(config, kConfigName); e != kOk) {
    NoteHandledFailure("cannot read the module's configuration", kConfigName, e);
    WriteLine("");
    WriteLine("");
    WriteColor("_BCritical file KELMOOR.CFG does not exist.  Please reinstall.");
    StopAfterFailureMessage();
  }
  Check(ReadFileLine(config, LordDir));
  Check(CloseFile(config));

  const std::string list_path = JoinShort(LordDir, kListTail);
  LockForEdit(list_path, true);
  RemoveStrayTemporariesBeside(list_path);
  TextReader list;
  if (ErrorNumber e = OpenForReading(list, list_path); e != kOk) {
    NoteHandledFailure("cannot read the host game's list", list_path, e);
    WriteLine("");
    WriteLine("");
    WriteColor("_B3RDPARTY.DAT doesn't EXIST.  Either it has been deleted or");
    WriteLine("");
    WriteColor("LORD has been deleted or its path modified.  Cannot uninstall.");
    StopAfterFailureMessage();
  }

  TextWriter temp;
  Check(CreateForWriting(temp, kListCopyName));
  CopyListWithoutEntry(list, temp, IgmEntryLine(LordDir));
  // One atomic step instead of erase-then-rename, so the host game is never
  // left without its list; the copy is put in place from its own handle,
  // and only while the list's name still is the file that was copied.
  // Both files are closed by it.
  Check(ReplaceFile(temp, list));

  // The order on the disk: the new list and its folder are durable before
  // any module file goes (ReplaceFile flushes both), and the module folder
  // is flushed once the files are gone.
  for (const char* name : kModuleFiles) DeleteIfPresent(name);
  Check(FlushCurrentDir());
  UninstallDone = true;
  NoteRunDone();

  WriteLine("");
  WriteLine("");
  WriteColor("_BDone, although, I can't imagine why you would want it so...");
  StopAfterMessage();
}
