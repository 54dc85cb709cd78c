/*
 * Takes an install from the first question to the end of the program. The answers go into shared
 * state, PrepareRecords builds the new records from that state, and three commits put them in
 * place one by one. Every answer must therefore be stored before PrepareRecords runs, and both
 * locks span preparation and commits, so that another run cannot edit the list between its reading
 * and its replacement.
 */
#include "install/do_install.h"

#include "program/shared_state.h"
#include "program/run_log.h"
#include "program/stops.h"
#include "console/colour_text.h"
#include "console/more_pause.h"
#include "program/one_run_at_a_time.h"
#include "install/ask_lord_dir.h"
#include "install/write_records.h"
#include "platform/term/console_primitives.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/short_string.h"
#include "records/file_names.h"

void DoInstall() {
  LordDir = AskLordDir();
  WriteLine("");
  WriteLine("");

  const std::string module_dir = JoinShort(LordDir, kModuleDirTail);
  // Entering the folder doubles as the test that it exists, before the sysop's details are asked
  // for.
  if (ErrorNumber e = ChangeDir(module_dir); e != kOk) {
    NoteHandledFailure("no module folder", module_dir, e);
    WriteLine("KELMOOR subdirectory does not exist.");
    WriteLine("Game files must be unzipped into the KELMOOR");
    WriteLine("subdirectory under LORD.");
    HandledFailureStop();
  }

  WriteColor("_AEnter your first name (Sysop): _B");
  SysopFirst = ReadLine();
  WriteColor("_AEnter your last name (Sysop): _B");
  SysopLast = ReadLine();
  WriteColor("_AEnter name of BBS: _B");
  BbsName = ReadLine();
  WriteColor("_AEnter BBS Type (DOORSYS, PCB15, RBBS, QUICK, SPITFIRE, 2AM, TRIBBS,");
  WriteLine("");
  WriteColor("WWIV, PHOENIX, DORINFO1, PCB14): ");
  BbsType = ReadLine();

  // One run at a time: the module folder's lock, then the host list's
  // (always in this order), held until the records are on the disk.
  LockForEdit(JoinShort(LordDir, kConfigTail), false);
  LockForEdit(JoinShort(LordDir, kListTail), true);
  PendingRecords records;
  PrepareRecords(records);
  // Goes first, so that a stop before the next commit leaves no list entry without its
  // configuration.
  CommitConfigFile(records);
  WriteColor("_ASetup will now create the IGM...");
  CommitIgmEntry(records);
  WriteLine("");
  WriteLine("");

  WriteColor("_B");
  WriteLine("The Kelmoor Restaurant & Tavern is free for every sysop to run;");
  WriteColor("share it freely, but pass its files on unchanged.");
  WriteLine("");
  WriteLine("Questions and reports: the Kelmoor module team, through your BBS network.");
  WriteColor("Released in December 2026.");

  CommitAnnouncement(records);
  // Comes after the last commit, so a run waiting on these locks starts from finished files.
  EndEdits();
  Check(ChangeDir(StartDir));
  NoteRunDone();
  MorePause();
  StopProgram(0);
}
