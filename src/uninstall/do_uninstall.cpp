#include "uninstall/do_uninstall.h"

#include <array>
#include <string>

#include "program/shared_state.h"
#include "program/stops.h"
#include "console/colour_text.h"
#include "console/more_pause.h"
#include "program/one_run_at_a_time.h"
#include "records/records.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/folder_locks.h"
#include "platform/dos/replace_file.h"
#include "platform/dos/short_string.h"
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
void CopyListWithoutEntry(TextFile& list, TextFile& temp, const std::string& entry) {
  std::string name_line;
  for (;;) {
    bool found = false;
    Check(CopyFileLinesUntil(list, temp, entry, found));
    if (!found) break;
    Check(ReadFileLine(list, name_line));  // skipped, however long; nothing at the end
  }
}

}  // namespace

void DoUninstall() {
  // One run at a time: the module folder's lock, then the host list's
  // (always in this order), held to the end of the run.
  LockForEdit(kConfigName, false);
  TextFile config;
  if (OpenForReading(config, kConfigName) != kOk) {
    WriteLine("");
    WriteLine("");
    WriteColor("_BCritical file KELMOOR.CFG does not exist.  Please reinstall.");
    StopAfterFailureMessage();
  }
  Check(ReadFileLine(config, LordDir));
  Check(CloseFile(config));

  const std::string list_path = JoinShort(LordDir, kListTail);
  LockForEdit(list_path, true);
  // What a run killed between naming a copy and renaming it left behind.
  RemoveStrayTemporariesBeside(list_path);
  RemoveStrayTemporariesBeside(kConfigName);
  TextFile list;
  if (OpenForReading(list, list_path) != kOk) {
    WriteLine("");
    WriteLine("");
    WriteColor("_B3RDPARTY.DAT doesn't EXIST.  Either it has been deleted or");
    WriteLine("");
    WriteColor("LORD has been deleted or its path modified.  Cannot uninstall.");
    StopAfterFailureMessage();
  }

  TextFile temp;
  Check(CreateForWriting(temp, kListCopyName));
  CopyListWithoutEntry(list, temp, IgmEntryLine(LordDir));
  Check(CloseFile(list));
  Check(CloseFile(temp));
  // One atomic step instead of erase-then-rename, so the host game is never
  // left without its list.
  Check(ReplaceFile(kListCopyName, list_path));

  // The order on the disk: the new list and its folder are durable before
  // any module file goes (ReplaceFile flushes both), and the module folder
  // is flushed once the files are gone.
  for (const char* name : kModuleFiles) DeleteIfPresent(name);
  Check(FlushCurrentDir());
  UninstallDone = true;

  WriteLine("");
  WriteLine("");
  WriteColor("_BDone, although, I can't imagine why you would want it so...");
  StopAfterMessage();
}
