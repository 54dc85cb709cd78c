/*
 * Builds the folders an installer run starts from, and the exact texts that tests compare its
 * results with. MakeHostFolder writes kSampleList and kSampleNews into the host folder; an install
 * is then expected to leave them with IgmEntryText and kAnnouncementText appended, and ConfigText
 * as the configuration. The file texts end their lines in CRLF, and each byte counts in those
 * comparisons.
 */
#include "e2e/host_folder.h"

#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace fs = std::filesystem;

const char* const kSampleList =
    "C:\\LORD\\BRIARWD\\BRIARWD.EXE *\r\n"
    "`@Briarwood Stables\r\n"
    "C:\\LORD\\SALTMRSH\\SALTMRSH.EXE *\r\n"
    "`@The Saltmarsh Docks\r\n";

const char* const kSampleNews =
    "`2The harvest moon rises over the town.\r\n"
    "`%Bandits were seen on the north road.\r\n";

const char* const kMenuText = "Do you wish to [I]nstall or [U]ninstall or [Q]uit?";

const char* const kAnnouncementText =
    "`%***\r\n"
    "`2A new addition to the realm: `@Kelmoor Tavern`2!\r\n"
    "`%***\r\n";

std::string ConfigText(const std::string& lord_dir, const std::string& first, const std::string& last,
                       const std::string& bbs_name, const std::string& bbs_type) {
  return lord_dir + "\r\n" +
         "SYSOPFIRST " + first + "\r\n" +
         "SYSOPLAST " + last + "\r\n" +
         "BBSNAME " + bbs_name + "\r\n" +
         "BBSTYPE " + bbs_type + "\r\n" +
         "STATUS ON\r\n"
         "STATFORE 7\r\n"
         "STATBACK 1\r\n";
}

// `lord_dir` comes without a trailing backslash: "C:\LORD" gives "C:\LORD\KELMOOR\KELMOOR.EXE *".
// The KELMOOR folder is fixed here, whatever module name MakeHostFolder was given.
std::string IgmEntryText(const std::string& lord_dir) {
  return lord_dir + "\\KELMOOR\\KELMOOR.EXE *\r\n" + "`@Kelmoor Restaurant & Tavern\r\n";
}

HostFolder MakeHostFolder(const fs::path& root, const std::string& lord_name,
                          const std::string& module_name) {
  HostFolder h;
  h.drive_root = root;
  h.lord = root / lord_name;
  h.module = h.lord / module_name;
  h.installer = h.module / "KMSETUP.EXE";
  // Creates the drive root and host folder too, so it must precede the writes below.
  fs::create_directories(h.module);
  WriteBytes(h.lord / "3RDPARTY.DAT", kSampleList);
  WriteBytes(h.lord / "LOGNOW.TXT", kSampleNews);
  fs::copy_file(KmsetupBinary(), h.installer, fs::copy_options::overwrite_existing);
  fs::permissions(h.installer, fs::perms(0755));
  // Stand-ins for the module's own files: only their presence matters.
  WriteBytes(h.module / "KELMOOR.EXE", "MZ stand-in game\r\n");
  WriteBytes(h.module / "KELMOOR.DOC", "Stand-in manual.\r\n");
  // The explicit length keeps all four bytes; without it the leading NUL would make the string
  // empty.
  WriteBytes(h.module / "BARPLYR.DAT", std::string("\0\1\2\3", 4));
  WriteBytes(h.module / "LOCCHAT.TXT", "Stand-in chat lines.\r\n");
  return h;
}
