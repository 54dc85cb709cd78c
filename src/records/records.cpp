/*
 * Builds the record texts as plain lines and leaves writing them to the callers.
 */
#include "records/records.h"

#include "platform/dos/short_string.h"
#include "records/file_names.h"

const char* const kIgmNameLine = "`@Kelmoor Restaurant & Tavern";

const std::array<const char*, 3> kAnnouncementLines = {
    "`%***",
    "`2A new addition to the realm: `@Kelmoor Tavern`2!",
    "`%***",
};

std::string IgmEntryLine(std::string_view lord_dir) {
  // "C:\LORD" gives "C:\LORD\KELMOOR\KELMOOR.EXE *". DoUninstall searches the list for this same
  // text, so a changed form would no longer match entries already there.
  return JoinShort(lord_dir, std::string(kModuleGameTail) + " *");
}

std::array<std::string, 8> ConfigLines(std::string_view lord_dir, std::string_view first,
                                       std::string_view last, std::string_view bbs_name,
                                       std::string_view bbs_type) {
  // The folder comes first and without a keyword because DoUninstall reads the first line back as
  // LordDir.
  return {
      std::string(lord_dir),
      JoinShort("SYSOPFIRST ", first),
      JoinShort("SYSOPLAST ", last),
      JoinShort("BBSNAME ", bbs_name),
      JoinShort("BBSTYPE ", bbs_type),
      "STATUS ON",
      "STATFORE 7",
      "STATBACK 1",
  };
}
