// kmsetup: installs the Kelmoor module into a host game, or removes it.
#include <cstdlib>
#include <string>

#include "app/command_line.h"
#include "app/drives_report.h"
#include "app/main_menu.h"
#include "app/status_report.h"
#include "app/usage_text.h"
#include "program/run_log.h"
#include "program/shared_state.h"
#include "program/stops.h"
#include "install/do_install.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"
#include "platform/charset/printable_text.h"
#include "platform/dos/drive_table.h"
#include "platform/dos/host_changes.h"
#include "platform/host/confinement.h"
#include "platform/host/program_arguments.h"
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
  ArgumentsInUtf8(argc, argv);
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.mode) {
    case RunMode::Help: WriteStandardOutput(HelpText()); return 0;
    case RunMode::Version: WriteStandardOutput(VersionText()); return 0;
    case RunMode::UsageError: WriteStandardError(command.error + "\n"); return kExitUsage;
    case RunMode::Drives: return DrivesReport(argc, argv);
    default: break;
  }
  // A start refused leaves the status unknown, as init scripts number it.
  const int refused = command.mode == RunMode::Status ? kStatusUnknown : 1;
  // The drive table is the platform's own mapping of DOS drives onto the host.
  if (!InitDrivesFromSettings(command.dosbox_conf)) {
    WriteStandardError("kmsetup: " + DriveSourcesOfTable().refusal + "\n");
    return refused;
  }
  // What a configuration's lines did not mount, where a script's log keeps it.
  if (command.mode != RunMode::Interactive) {
    for (const std::string& note : DriveSourcesOfTable().notes) WriteStandardError("kmsetup: note: " + note + "\n");
  }
  // A start folder on no drive has no DOS name: the program would work
  // elsewhere than where it was started. Its name is the host's, whoever
  // made it, and is shown as text.
  if (const std::string& outside = StartFolderOutsideDrives(); !outside.empty()) {
    const std::string shown = PrintableText(outside);
    WriteStandardError("kmsetup: the start folder " + shown + " lies on no drive (KMSETUP_DRIVE_" +
                       FreeDriveLetter() + "=" + shown + " would map it)\n");
    return refused;
  }
  if (command.mode == RunMode::Status) {
    ConfineToFolders(DriveRootHandles());
    // Ended as every stop ends the run, without the C library's exit-time
    // work: confined, nothing may look at /proc then (a sanitizer's leak
    // check would, and fail the run).
    std::_Exit(ReportStatus(command.quiet));
  }
  if (command.mode == RunMode::Interactive) {
    if (!ConsoleInit()) {
      WriteStandardError("kmsetup: needs a terminal to run in\n");
      return 1;
    }
  } else {
    ConsoleInitScripted(command.answers);
    HandledFailureExitCode = kExitHandledFailure;
    RunLogMode = command.mode == RunMode::Install ? "install" : "uninstall";
    SetDryRun(command.dry_run);
  }
  BreakAction = BreakStop;
  ConsoleFailureAction = ConsoleFailureStop;
  // Every read of the start is done (the locale, the drive table, the
  // answers file) and the terminal is open: from here on the kernel refuses
  // the run every file outside its drives.
  ConfineToFolders(DriveRootHandles());
  UninstallDone = false;
  ExitHook = ExitCleanup;
  StartDir = GetCurrentDir();
  if (command.mode == RunMode::Install) DoInstall();
  if (command.mode == RunMode::Uninstall) DoUninstall();
  MainMenu();
}
