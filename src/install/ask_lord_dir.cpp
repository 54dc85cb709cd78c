#include "install/ask_lord_dir.h"

#include "app/stops.h"
#include "console/colour_text.h"
#include "platform/console.h"
#include "platform/dos_files.h"

std::string AskLordDir() {
  WriteLine("");
  WriteLine("");
  WriteColor("_AEnter LORD Directory (ex. C:\\LORD): _B");
  std::string entry = ReadLine();
  if (ChangeDir(entry) != kOk) {
    WriteColor("_AInvalid Directory!");
    MorePause();
    StopProgram(0);
  }
  if (!entry.empty() && entry.back() == '\\') entry.pop_back();
  return entry;
}
