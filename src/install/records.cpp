#include "install/records.h"

#include "app/program_state.h"
#include "app/stops.h"
#include "platform/dos_files.h"
#include "platform/short_string.h"

const char* const kIgmNameLine = "`@Kelmoor Restaurant & Tavern";

const std::array<const char*, 3> kAnnouncementLines = {
    "`%***",
    "`2A new addition to the realm: `@Kelmoor Tavern`2!",
    "`%***",
};

std::string IgmEntryLine(std::string_view lord_dir) {
  return JoinShort(lord_dir, "\\KELMOOR\\KELMOOR.EXE *");
}

std::array<std::string, 8> ConfigLines(std::string_view lord_dir, std::string_view first,
                                       std::string_view last, std::string_view bbs_name,
                                       std::string_view bbs_type) {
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

void WriteConfigFile() {
  TextFile file;
  Check(CreateForWriting(file, JoinShort(LordDir, "\\KELMOOR\\KELMOOR.CFG")));
  for (const std::string& line : ConfigLines(LordDir, SysopFirst, SysopLast, BbsName, BbsType))
    Check(WriteFileLine(file, line));
  Check(CloseFile(file));
}

namespace {

// Appends lines to one of the host's files. Where the host's text does not
// end with a line end, one is written first, so the new record never runs
// on from the host's last line.
template <typename Lines>
void AppendLines(std::string_view tail, const Lines& lines) {
  TextFile file;
  Check(OpenForAppending(file, JoinShort(LordDir, tail)));
  if (!file.ends_with_line_end) Check(WriteFileLine(file, ""));
  for (const auto& line : lines) Check(WriteFileLine(file, line));
  Check(CloseFile(file));
}

}  // namespace

void AppendIgmEntry() {
  const std::array<std::string, 2> entry = {IgmEntryLine(LordDir), kIgmNameLine};
  AppendLines("\\3RDPARTY.DAT", entry);
}

void AppendAnnouncement() { AppendLines("\\LOGNOW.TXT", kAnnouncementLines); }
