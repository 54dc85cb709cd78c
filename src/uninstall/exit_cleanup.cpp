#include "uninstall/exit_cleanup.h"

#include "program/shared_state.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/short_string.h"
#include "uninstall/file_exists.h"
#include "records/file_names.h"

void ExitCleanup() {
  if (!UninstallDone) return;
  DeleteIfPresent(kInstallerName);
  // Leaving the module subdirectory first lets it be removed when the
  // installer was started from inside it; neither outcome is reported.
  (void)ChangeDir(LordDir);
  (void)RemoveDir(JoinShort(LordDir, kModuleDirTail));
}
