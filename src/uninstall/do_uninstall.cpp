#include "uninstall/do_uninstall.h"

#include <array>
#include <string>

#include "app/program_state.h"
#include "app/stops.h"
#include "console/colour_text.h"
#include "install/records.h"
#include "platform/console.h"
#include "platform/dos_files.h"
#include "platform/short_string.h"
#include "uninstall/file_exists.h"

namespace {

const std::array<const char*, 5> kModuleFiles = {
    "BARPLYR.DAT", "KELMOOR.DOC", "KELMOOR.EXE", "KELMOOR.CFG", "LOCCHAT.TXT",
};

[[noreturn]] void StopAfterMessage() {
  MorePause();
  StopProgram(0);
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
  TextFile config;
  if (OpenForReading(config, "KELMOOR.CFG") != kOk) {
    WriteLine("");
    WriteLine("");
    WriteColor("_BCritical file KELMOOR.CFG does not exist.  Please reinstall.");
    StopAfterMessage();
  }
  Check(ReadFileLine(config, LordDir));
  Check(CloseFile(config));

  const std::string list_path = JoinShort(LordDir, "\\3RDPARTY.DAT");
  TextFile list;
  if (OpenForReading(list, list_path) != kOk) {
    WriteLine("");
    WriteLine("");
    WriteColor("_B3RDPARTY.DAT doesn't EXIST.  Either it has been deleted or");
    WriteLine("");
    WriteColor("LORD has been deleted or its path modified.  Cannot uninstall.");
    StopAfterMessage();
  }

  TextFile temp;
  Check(CreateForWriting(temp, "TEMP.FIL"));
  CopyListWithoutEntry(list, temp, IgmEntryLine(LordDir));
  Check(CloseFile(list));
  Check(CloseFile(temp));
  // One atomic step instead of erase-then-rename, so the host game is never
  // left without its list.
  Check(ReplaceFile("TEMP.FIL", list_path));

  for (const char* name : kModuleFiles) DeleteIfPresent(name);
  UninstallDone = true;

  WriteLine("");
  WriteLine("");
  WriteColor("_BDone, although, I can't imagine why you would want it so...");
  StopAfterMessage();
}
