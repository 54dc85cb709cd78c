// kmsetup: installs the Kelmoor module into a host game, or removes it.
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/main_menu.h"
#include "frame/program_state.h"
#include "frame/stops.h"
#include "install/do_install.h"
#include "platform/term/console.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/drive_table.h"
#include "uninstall/do_uninstall.h"
#include "uninstall/exit_cleanup.h"
#include "upward_calls.h"

namespace {

// The first letter from C: that names no drive yet, for the setting shown.
char FreeDriveLetter() {
  const DriveTable& t = Drives();
  for (int d = 2; d < 26; ++d)
    if (!t.present[d]) return static_cast<char>('A' + d);
  for (int d = 0; d < 2; ++d)
    if (!t.present[d]) return static_cast<char>('A' + d);
  return 'C';
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.mode) {
    case RunMode::Help: std::fputs(HelpText(), stdout); return 0;
    case RunMode::Version: std::fputs(VersionText(), stdout); return 0;
    case RunMode::UsageError: std::fprintf(stderr, "%s\n", command.error.c_str()); return kExitUsage;
    default: break;
  }
  // The drive table is the platform's own mapping of DOS drives onto the host.
  if (!InitDrivesFromEnvironment()) {
    std::fputs("kmsetup: no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)\n", stderr);
    return 1;
  }
  // A start folder on no drive has no DOS name: the program would work
  // elsewhere than where it was started.
  if (const std::string& outside = StartFolderOutsideDrives(); !outside.empty()) {
    std::fprintf(stderr, "kmsetup: the start folder %s lies on no drive (KMSETUP_DRIVE_%c=%s would map it)\n",
                 outside.c_str(), FreeDriveLetter(), outside.c_str());
    return 1;
  }
  if (command.mode == RunMode::Interactive) {
    if (!ConsoleInit()) {
      std::fputs("kmsetup: needs a terminal to run in\n", stderr);
      return 1;
    }
  } else {
    ConsoleInitScripted(command.answers);
    HandledFailureExitCode = kExitHandledFailure;
  }
  SetBreakAction(BreakStop);
  UninstallDone = false;
  ExitHook = ExitCleanup;
  StartDir = GetCurrentDir();
  if (command.mode == RunMode::Install) DoInstall();
  if (command.mode == RunMode::Uninstall) DoUninstall();
  MainMenu();
}
