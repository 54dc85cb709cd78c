#include "uninstall/exit_cleanup.h"

#include "program/shared_state.h"
#include "program/stops.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/short_string.h"
#include "uninstall/file_exists.h"
#include "records/file_names.h"

void ExitCleanup() {
  if (!UninstallDone) return;
  DeleteIfPresent(kInstallerName);
  // What the clean-up removes is made durable, as the uninstall's own
  // deletions are: the installer's folder, also where that folder stays,
  // and the folder that held the module folder once it is gone.
  Check(FlushCurrentDir());
  // Leaving the module subdirectory first lets it be removed when the
  // installer was started from inside it; neither outcome is reported.
  (void)ChangeDir(LordDir);
  const std::string module_dir = JoinShort(LordDir, kModuleDirTail);
  ErrorNumber flushed = kOk;
  if (RemoveDirDurably(module_dir, flushed) == kOk) Check(flushed);
}
