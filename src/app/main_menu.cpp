#include "app/main_menu.h"

#include "console/colour_text.h"
#include "platform/charset/ascii_case.h"
#include "install/do_install.h"
#include "platform/term/console_primitives.h"
#include "program/stops.h"
#include "uninstall/do_uninstall.h"

void MainMenu() {
  ClearScreen();
  WriteCentered(1, "_CKELMOOR Restaurant & Tavern Installation");
  WriteCentered(2, "_AInstaller by the Kelmoor module team");
  for (int i = 0; i < 4; ++i) WriteLine("");
  WriteColor("_ADo you wish to [_BI_A]nstall or [_BU_A]ninstall or [_BQ_A]uit?");
  WriteLine("");
  WriteLine("");
  for (;;) {
    // A key without a character comes as 0 and then its PC key code, which
    // is judged like a typed character. Each case ends the run: no
    // procedure it calls returns.
    switch (AsciiUpper(static_cast<char>(GetKey()))) {
      case 'U': DoUninstall();
      case 'I': DoInstall();
      case 'Q': StopProgram(0);
      default: break;
    }
  }
}
