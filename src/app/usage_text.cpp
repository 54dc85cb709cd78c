/*
 * Supplies the texts for --version and --help. Both end with a line end, so main writes them as
 * they are. The version text is put together at each call because it includes the confinement
 * summary, while the help is one fixed literal.
 */
#include "app/usage_text.h"

#include "platform/host/confinement.h"

#ifndef KMSETUP_VERSION
// Used when the build does not define the version itself. A definition from outside must be a
// quoted string too, because VersionText joins it to the literals on either side; a bare number
// would not compile there.
#define KMSETUP_VERSION "0.0.0"
#endif

std::string VersionText() {
  // The adjacent literals become one before the + is applied, so with the default the text starts
  // with the line "kmsetup 0.0.0" and the confinement line follows.
  return "kmsetup " KMSETUP_VERSION "\nconfinement: " + ConfinementSummary() + "\n";
}

// The pointer is to a string literal, which lasts as long as the program, so the caller neither
// frees nor copies it. The text repeats facts set elsewhere by hand: the names in kAnswerNames,
// the exit codes 0, 3 and 4 of status, 64 and 66, and the 64 KiB of kAnswersFileLimit. A change to
// one of them needs a change here, and the drives mode has a usage text of its own besides.
const char* HelpText() {
  // A raw literal, so the backslashes of C:\LORD and the double quotes stand as they are read,
  // without escapes. It ends only at a closing parenthesis followed by usage and a quote. The text
  // begins right after the opening parenthesis, as a line break there would print an empty first
  // line.
  return R"usage(Usage: kmsetup
       kmsetup install [--dry-run] --lord-dir DIR --sysop-first NAME
                       --sysop-last NAME --bbs-name NAME --bbs-type TYPE
       kmsetup install [--dry-run] --answers FILE
       kmsetup uninstall [--dry-run] [--dosbox-conf FILE]
       kmsetup status [--quiet] [--dosbox-conf FILE]
       kmsetup drives [--dosbox-conf FILE] [DOS-PATH...]
       kmsetup --help | -h | help | --version

Installs the Kelmoor Restaurant & Tavern module into a LORD host game, or
removes it again. Start it in the module folder (the KELMOOR subdirectory of
the host game's directory), where it lies as KMSETUP.EXE.

With no argument it is the interactive installer on the controlling
terminal. A first argument that names no mode is refused (exit code 64).

Modes for scripts, with no terminal needed (the screen's text goes to
standard output as plain lines, the MORE pause does not wait):
  install       the install, with every answer given once as an option
  uninstall     the uninstall; it takes no option but --dry-run and
                --dosbox-conf
  status        whether the module is installed, reading only: exit code 0
                installed, 3 not installed, 4 cannot tell (--quiet: no
                report, the exit code alone)
  drives        the drive table, the start folder's DOS path and where each
                DOS-PATH leads, before anything is installed

Answers of the install (--name VALUE or --name=VALUE):
  --lord-dir DIR      the host game's directory as a DOS path, e.g. C:\LORD
  --sysop-first NAME  the sysop's first name
  --sysop-last NAME   the sysop's last name
  --bbs-name NAME     the name of the BBS
  --bbs-type TYPE     DOORSYS, PCB15, RBBS, QUICK, SPITFIRE, 2AM, TRIBBS,
                      WWIV, PHOENIX, DORINFO1 or PCB14
  --answers FILE      answers from FILE, one "name = value" a line with the
                      names above without their dashes; # starts a comment
                      line (elsewhere it is part of the value); "double
                      quotes" around a value keep its blanks; FILE is a
                      regular file of at most 64 KiB
  --dosbox-conf FILE  (also for uninstall and drives) the drives a DOSBox
                      configuration mounts, names as dosbox shows them
  --dry-run           (also for uninstall) every prompt answered and every
                      check made, nothing written on the host: each file it
                      would change ("kmsetup: would make ..."), each line it
                      would add (+) or remove (-), the real run's exit code
Answers are UTF-8 and are stored in code page 437, at most 126 characters
each; one that cannot be typed is refused.

After the screen's text, standard output has a line for each host file
changed, "kmsetup: made|appended to|replaced|deleted DOS-PATH (HOST-PATH)"
or "kmsetup: removed the folder ...", then "kmsetup: install done" (or
uninstall). A handled failure puts one line on standard error naming what
was missing, its DOS path and its host path.

Drives: a DOS drive letter maps onto a host directory by the environment
setting KMSETUP_DRIVE_<LETTER>=<host dir> (A to Z). With none set, C: is
the host's root /, so that C:\SRV\BBS\LORD names /srv/bbs/lord.
KMSETUP_DOSBOX_CONF=FILE takes the drives of a DOSBox configuration.

Exit codes: 0 done; 64 a bad command line or answer (nothing done); 66 a
handled failure of a scripted run, after its message (Invalid Directory!,
the module folder or a file missing); 255 Ctrl-Break or SIGINT, SIGTERM,
SIGHUP; 1 no terminal or no drive; any other: a failed operation's DOS
error number, after the line "Runtime error ..." on standard output.

The manual page kmsetup(1) describes drives, keys, exit codes and host
errors in full.
)usage";
}
