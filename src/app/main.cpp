// kmsetup: installs the Kelmoor module into a host game, or removes it.
#include <cstdio>

#include "app/main_menu.h"
#include "frame/program_state.h"
#include "frame/stops.h"
#include "platform/term/console.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/std_streams.h"
#include "uninstall/exit_cleanup.h"

int main() {
  // Arguments and settings of the caller's environment are not read; the
  // drive table is the platform's own mapping of DOS drives onto the host.
  if (!InitDrivesFromEnvironment()) {
    WriteStandardError("kmsetup: no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)\n");
    return 1;
  }
  if (!ConsoleInit()) {
    WriteStandardError("kmsetup: needs a terminal to run in\n");
    return 1;
  }
  SetBreakAction(BreakStop);
  SetConsoleFailureAction(ConsoleFailureStop);
  UninstallDone = false;
  ExitHook = ExitCleanup;
  StartDir = GetCurrentDir();
  MainMenu();
}
