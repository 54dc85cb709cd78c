#include "install/ask_lord_dir.h"

#include "program/run_log.h"
#include "program/stops.h"
#include "console/colour_text.h"
#include "console/more_pause.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"

std::string AskLordDir() {
  WriteLine("");
  WriteLine("");
  WriteColor("_AEnter LORD Directory (ex. C:\\LORD): _B");
  std::string entry = ReadLine();
  if (ErrorNumber e = ChangeDir(entry); e != kOk) {
    NoteHandledFailure("cannot enter the host game's directory", entry, e);
    WriteColor("_AInvalid Directory!");
    MorePause();
    HandledFailureStop();
  }
  // A Linux sysop ends a directory with '/' as a DOS one ends it with '\'.
  if (!entry.empty() && (entry.back() == '\\' || entry.back() == '/')) entry.pop_back();
  return entry;
}
