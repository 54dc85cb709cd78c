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

HostFolder MakeHostFolder(const fs::path& root, const std::string& lord_name,
                          const std::string& module_name) {
  HostFolder h;
  h.drive_root = root;
  h.lord = root / lord_name;
  h.module = h.lord / module_name;
  h.installer = h.module / "KMSETUP.EXE";
  fs::create_directories(h.module);
  WriteBytes(h.lord / "3RDPARTY.DAT", kSampleList);
  WriteBytes(h.lord / "LOGNOW.TXT", kSampleNews);
  fs::copy_file(KMSETUP_BINARY, h.installer, fs::copy_options::overwrite_existing);
  fs::permissions(h.installer, fs::perms(0755));
  // Stand-ins for the module's own files: only their presence matters.
  WriteBytes(h.module / "KELMOOR.EXE", "MZ stand-in game\r\n");
  WriteBytes(h.module / "KELMOOR.DOC", "Stand-in manual.\r\n");
  WriteBytes(h.module / "BARPLYR.DAT", std::string("\0\1\2\3", 4));
  WriteBytes(h.module / "LOCCHAT.TXT", "Stand-in chat lines.\r\n");
  return h;
}
