// kmsetup: installs the Kelmoor module into a host game, or removes it.
#include <string>

#include "app/command_line.h"
#include "app/main_menu.h"
#include "program/shared_state.h"
#include "program/stops.h"
#include "install/do_install.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"
#include "platform/charset/printable_text.h"
#include "platform/dos/drive_table.h"
#include "platform/host/std_streams.h"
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
    case RunMode::Help: WriteStandardOutput(HelpText()); return 0;
    case RunMode::Version: WriteStandardOutput(VersionText()); return 0;
    case RunMode::UsageError: WriteStandardError(command.error + "\n"); return kExitUsage;
    default: break;
  }
  // The drive table is the platform's own mapping of DOS drives onto the host.
  if (!InitDrivesFromEnvironment()) {
    // A variable that came out empty would have made C: the host's root.
    if (const std::string& empty = EmptyDriveVariable(); !empty.empty()) {
      const char letter = static_cast<char>(empty.back() & ~0x20);
      WriteStandardError("kmsetup: " + empty + " is set but empty (unset it, or name drive " + letter +
                         ":'s folder)\n");
    } else {
      WriteStandardError("kmsetup: no drive is set up (check the KMSETUP_DRIVE_<LETTER> variables)\n");
    }
    return 1;
  }
  // A start folder on no drive has no DOS name: the program would work
  // elsewhere than where it was started. Its name is the host's, whoever
  // made it, and is shown as text.
  if (const std::string& outside = StartFolderOutsideDrives(); !outside.empty()) {
    const std::string shown = PrintableText(outside);
    WriteStandardError("kmsetup: the start folder " + shown + " lies on no drive (KMSETUP_DRIVE_" +
                       FreeDriveLetter() + "=" + shown + " would map it)\n");
    return 1;
  }
  if (command.mode == RunMode::Interactive) {
    if (!ConsoleInit()) {
      WriteStandardError("kmsetup: needs a terminal to run in\n");
      return 1;
    }
  } else {
    ConsoleInitScripted(command.answers);
    HandledFailureExitCode = kExitHandledFailure;
  }
  BreakAction = BreakStop;
  ConsoleFailureAction = ConsoleFailureStop;
  UninstallDone = false;
  ExitHook = ExitCleanup;
  StartDir = GetCurrentDir();
  if (command.mode == RunMode::Install) DoInstall();
  if (command.mode == RunMode::Uninstall) DoUninstall();
  MainMenu();
}
