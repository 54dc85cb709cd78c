#include "platform/dos/replace_file.h"

#include <string>

#include "platform/dos/file_checks.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/temp_files.h"
#include "platform/host/last_failure.h"

namespace {

// Copies the bytes of `from`, from its start, to `to`.
[[nodiscard]] ErrorNumber CopyBytes(HeldFile& from, HeldFile& to) {
  if (ErrorNumber e = MoveInFile(from, 0); e != kOk) return e;
  char chunk[64 * 1024];
  while (true) {
    std::size_t got = 0;
    if (ErrorNumber e = ReadFromFile(from, chunk, sizeof chunk, got); e != kOk) return e;
    if (got == 0) return kOk;
    if (ErrorNumber e = WriteToFile(to, chunk, got); e != kOk) return e;
  }
}

// The copy's buffered text written out: a failure names the copy; after
// it the list being replaced is named again.
[[nodiscard]] ErrorNumber WriteOutCopy(TextWriter& copy, const TextReader& list) {
  if (copy.wlen == 0) return kOk;
  BeginOperation(copy.path);
  if (ErrorNumber e = FlushWriteBuffer(copy); e != kOk) return e;
  BeginOperation(list.path);
  return kOk;
}

// Where the new copy lies beside the list, until it takes the list's name.
struct Placed {
  std::string name;
  FileIdentity identity;
  bool copied = false;  // a copy of the copy (across file systems), not the copy itself
  bool beside = false;  // the copy was made beside the list: only its name to take back
  HeldFile file;        // that copy of the copy
};

// Puts what lies at the placed name back where it came from (the copy's own
// name, in the folder it was written in), or removes it where it is a copy
// of the program's own making: nothing of it stays beside the list.
void TakeBack(const Placed& placed, const TextWriter& copy, const TextReader& list) {
  bool unsupported = false;
  if (!placed.copied && !placed.beside) {
    (void)RenameEntry(*list.folder, placed.name, *copy.folder, copy.name, RenameMode::Replace, unsupported);
  }
  // A rename onto another name of the same file leaves both names.
  EntryFacts left;
  if (LookAgain(*list.folder, placed.name, left) != kOk || left.kind != EntryKind::Absent)
    (void)RemoveName(*list.folder, placed.name);
}

// Moves the copy into the list's folder under a name of the program's
// naming, or copies it there across host file systems.
[[nodiscard]] ErrorNumber PlaceBesideTheList(TextWriter& copy, TextReader& list, Placed& placed) {
  placed.identity = copy.file.facts.identity;
  if (copy.name.empty()) {
    // Made beside it: it only needs a name, where the host made it without one.
    placed.beside = true;
    const ErrorNumber error = NameTemporary(*list.folder, list.name, copy.file);
    placed.name = copy.file.temporary;
    return error;
  }
  placed.name = TemporaryName(list.name);
  bool unsupported = false;
  ErrorNumber error = RenameEntry(*copy.folder, copy.name, *list.folder, placed.name, RenameMode::NoReplace, unsupported);
  if (error == kOk && unsupported)
    error = RenameEntry(*copy.folder, copy.name, *list.folder, placed.name, RenameMode::Replace, unsupported);
  if (error != kNotSameDevice) return error;
  // Another host file system: the bytes written, copied from their own
  // descriptor into a private temporary beside the list.
  placed.copied = true;
  const EntryFacts& old = list.file.facts;
  if (ErrorNumber e = MakeTemporary(*list.folder, list.name, placed.file); e != kOk) return e;
  error = CopyBytes(copy.file, placed.file);
  if (error == kOk) error = GiveOwnerAndMode(placed.file, old.owner, old.group, old.mode);
  if (error == kOk) error = FlushFile(placed.file);
  if (error == kOk) error = NameTemporary(*list.folder, list.name, placed.file);
  placed.name = placed.file.temporary;
  placed.identity = placed.file.facts.identity;
  if (error != kOk && !placed.name.empty()) (void)RemoveName(*list.folder, placed.name);
  return error;
}

// Trades the placed copy for the list, and lets the old list go, while the
// list's name is the file read: checked after the trade, which is undone
// where it took something else. `settled`: the placed name is no longer
// the copy's to take back.
[[nodiscard]] ErrorNumber TakeTheListsName(const Placed& placed, const TextReader& list, const FileIdentity& old,
                                           bool& settled) {
  settled = false;
  bool unsupported = false;
  if (ErrorNumber e = RenameEntry(*list.folder, placed.name, *list.folder, list.name, RenameMode::Exchange, unsupported);
      e != kOk) {
    return e;
  }
  if (unsupported) {
    // A host that cannot trade two names: the last look, then the rename.
    if (ErrorNumber e = CheckStillTheFile(*list.folder, list.name, old); e != kOk) return e;
    const ErrorNumber e = RenameEntry(*list.folder, placed.name, *list.folder, list.name, RenameMode::Replace, unsupported);
    settled = e == kOk;
    return e;
  }
  const ErrorNumber traded = CheckStillTheFile(*list.folder, placed.name, old);
  if (traded == kOk) {
    // The list is the new one; the old one, under the placed name, goes.
    settled = true;
    return RemoveName(*list.folder, placed.name);
  }
  if (RenameEntry(*list.folder, placed.name, *list.folder, list.name, RenameMode::Exchange, unsupported) != kOk)
    settled = true;  // what is where now stays so
  return traded;
}

// The list may be replaced: it is not read-only, and every link on the way
// to it keeps the link rule.
[[nodiscard]] ErrorNumber CheckListReplaceable(const TextReader& list) {
  if (ErrorNumber e = CheckWritableWay(list.safe_for_writing); e != kOk) return e;
  return list.file.facts.read_only ? ReadOnly() : kOk;
}

void Forget(TextWriter& copy, TextReader& list) {
  DropFile(copy);
  list.file = HeldFile{};
  list.folder.reset();
  list.name.clear();
  list.rpos = list.rlen = 0;
  list.at_physical_end = list.at_mark = false;
}

// A dry run's replacement: the checks that change nothing, then the copy's
// held bytes are held as the list's.
[[nodiscard]] ErrorNumber ReplaceHeld(TextWriter& copy, TextReader& list) {
  const EntryFacts old = list.file.facts;
  (void)WriteOutCopy(copy, list);  // held: nothing can fail
  NoteFileBefore(list.path, list.host, true, BytesForDryRun(*list.folder, list.name, list.host));
  ErrorNumber error = CloseHeldFile(list.file);
  if (error == kOk) error = CheckWritableWay(list.safe_for_writing);
  if (error == kOk && old.read_only) error = ReadOnly();
  if (error == kOk) error = CheckStillTheFile(*list.folder, list.name, old.identity);
  if (error == kOk) {
    NoteFileWritten(list.host, false, copy.held_text);
    NoteFileGone(copy.host);
  } else {
    NoteFileWritten(copy.host, false, copy.held_text);  // the copy stays, as the host's would
  }
  Forget(copy, list);
  return error;
}

}  // namespace

ErrorNumber CreateCopyBeside(TextWriter& copy, const TextReader& list) {
  BeginOperation(list.path);
  DropFile(copy);
  copy.path = list.path;  // a failure names the list the copy is for
  if (!list.file.open) return kFileNotOpen;
  // Refused before anything is made, as the copy would be.
  if (ErrorNumber e = CheckListReplaceable(list); e != kOk) return e;
  if (DryRun()) {
    copy.held = true;  // nothing made: the bytes are held until the list would take them
  } else if (ErrorNumber e = MakeTemporary(*list.folder, list.name, copy.file); e != kOk) {
    return e;
  }
  copy.folder = list.folder;
  copy.made_here = true;
  copy.owner = list.file.facts.owner;
  copy.group = list.file.facts.group;
  copy.mode = list.file.facts.mode;
  return kOk;
}

ErrorNumber FlushNewCopy(TextWriter& copy, const TextReader& list) {
  BeginOperation(list.path);  // the list being replaced is what a failure names
  if (!IsOpen(copy) || !list.file.open || !copy.made_here) return kFileNotOpen;
  if (copy.held) {
    (void)WriteOutCopy(copy, list);  // held: nothing can fail
    const ErrorNumber error = CheckListReplaceable(list);
    copy.ready = error == kOk;
    return error;
  }
  const EntryFacts& old = list.file.facts;  // the list as it was opened and copied
  if (ErrorNumber e = WriteOutCopy(copy, list); e != kOk) return e;
  // Nothing has changed yet where these refuse.
  ErrorNumber error = CheckListReplaceable(list);
  if (error == kOk && copy.file.facts.identity == old.identity)
    error = NoteReason(kAccessDenied, "Access denied (the same file)");
  // The new list has the old one's owner and mode whenever it has its name.
  if (error == kOk) error = GiveOwnerAndMode(copy.file, old.owner, old.group, old.mode);
  if (error == kOk) error = FlushFile(copy.file);
  copy.ready = error == kOk;
  return error;
}

ErrorNumber ReplaceFile(TextWriter& copy, TextReader& list) {
  BeginOperation(list.path);  // the list being replaced is what a failure names
  if (!IsOpen(copy) || !list.file.open || !copy.made_here) return kFileNotOpen;
  if (copy.held) return ReplaceHeld(copy, list);
  const EntryFacts old = list.file.facts;  // the list as it was opened and copied
  ErrorNumber error = copy.ready ? kOk : FlushNewCopy(copy, list);
  if (ErrorNumber closed = CloseHeldFile(list.file); error == kOk) error = closed;
  if (error == kOk) error = CheckStillTheFile(*list.folder, list.name, old.identity);

  Placed placed;
  if (error == kOk) {
    error = PlaceBesideTheList(copy, list, placed);
    if (error != kOk) {
      Forget(copy, list);
      return error;
    }
    // What lies there now is the file written, and no other.
    error = CheckStillTheFile(*list.folder, placed.name, placed.identity);
    bool settled = false;
    if (error == kOk) error = TakeTheListsName(placed, list, old.identity, settled);
    if (error == kOk) {
      NoteFileBefore(list.path, list.host, true);
      NoteFileWritten(list.host, false);
      NoteFileGone(copy.host);
    }
    if (error != kOk && !settled) TakeBack(placed, copy, list);
  }
  if (error == kOk) error = FlushFolder(*list.folder);
  // The copy's own name goes where its bytes were copied over.
  if (error == kOk && placed.copied && CheckStillTheFile(*copy.folder, copy.name, copy.file.facts.identity) == kOk)
    error = RemoveName(*copy.folder, copy.name);
  if (ErrorNumber closed = CloseHeldFile(copy.file); error == kOk) error = closed;
  if (placed.copied) {
    if (ErrorNumber closed = CloseHeldFile(placed.file); error == kOk) error = closed;
  }
  Forget(copy, list);
  return error;
}

void DiscardCopyBeside(TextWriter& copy) {
  const std::string temporary = copy.file.temporary;
  const SharedFolder folder = copy.folder;
  const bool beside = copy.made_here && copy.name.empty();
  DropFile(copy);  // closed first: a host may not remove an open file
  if (beside && folder && !temporary.empty()) (void)RemoveName(*folder, temporary);
}
