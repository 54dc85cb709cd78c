#pragma once
// The exit-time handler: after a complete uninstall, removes the installer
// and the module subdirectory.
void ExitCleanup();
