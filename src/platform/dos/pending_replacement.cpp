#include "platform/dos/pending_replacement.h"

#include "platform/dos/file_checks.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/path_resolver.h"
#include "platform/host/last_failure.h"

namespace {

void Forget(PendingReplacement& r) {
  DropFile(r.text);
  r.folder.reset();
  r.name.clear();
  r.host.clear();
}

}  // namespace

ErrorNumber CreateReplacement(PendingReplacement& r, std::string_view path) {
  BeginOperation(path);
  ResolvedPath where;
  bool leftover = false;
  if (ErrorNumber e = ResolveToMakeAnew(path, where, leftover); e != kOk) return e;
  Forget(r);
  r.text.path.assign(path);
  r.folder = where.Shared();
  const bool there = where.found && !HeldAsGone(where.host);
  if (DryRun()) {
    // No temporary: the text is held until the commit would name it.
    NoteFileBefore(path, where.host, there, there ? BytesForDryRun(*r.folder, where.name, where.host) : "");
    r.text.held = true;
  } else {
    NoteFileBefore(path, where.host, there);
    if (ErrorNumber e = MakeTemporary(*r.folder, where.name, r.text.file); e != kOk) return e;
  }
  r.host = where.host;
  r.name = where.name;
  r.owner = r.folder->facts.owner;
  r.group = r.folder->facts.group;
  r.mode = NewFileMode();
  return kOk;
}

ErrorNumber FlushReplacement(PendingReplacement& r) {
  BeginOperation(r.text.path);
  if (r.text.held) {
    if (r.text.wlen > 0) (void)FlushWriteBuffer(r.text);
    r.text.ready = true;
    return kOk;
  }
  if (!r.text.file.open) return kFileNotOpen;
  HeldFile& file = r.text.file;
  ErrorNumber error = r.text.wlen > 0 ? FlushWriteBuffer(r.text) : kOk;
  // Owner and mode before the flush, so that the file on the disk has them
  // whenever it has its name.
  if (error == kOk) error = GiveOwnerAndMode(file, r.owner, r.group, r.mode);
  if (error == kOk) error = FlushFile(file);
  if (error == kOk) {
    r.text.ready = true;
    return kOk;
  }
  // Nothing of it is left behind: the name stays as it was.
  if (!file.temporary.empty()) (void)RemoveName(*r.folder, file.temporary);
  Forget(r);
  return error;
}

ErrorNumber CommitReplacement(PendingReplacement& r) {
  BeginOperation(r.text.path);
  if (r.text.held) {
    if (!r.text.ready) (void)FlushReplacement(r);
    NoteFileWritten(r.host, false, r.text.held_text);
    Forget(r);
    return kOk;
  }
  if (!r.text.file.open) return kFileNotOpen;
  HeldFile& file = r.text.file;
  if (!r.text.ready) {
    if (ErrorNumber e = FlushReplacement(r); e != kOk) return e;
  }
  const HeldFolder& folder = *r.folder;
  ErrorNumber error = NameTemporary(folder, r.name, file);
  const std::string temporary = file.temporary;
  // The name given is this very file's, or something took it meanwhile
  // (and is left alone).
  bool foreign = false;
  if (error == kOk) {
    error = CheckStillTheFile(folder, temporary, file.facts.identity);
    foreign = error == kAccessDenied;
  }
  if (ErrorNumber closed = CloseHeldFile(file); error == kOk) error = closed;
  bool unsupported = false;
  if (error == kOk) error = RenameEntry(folder, temporary, folder, r.name, RenameMode::Replace, unsupported);
  if (error == kOk) NoteFileWritten(r.host, false);
  if (error != kOk && !temporary.empty() && !foreign) (void)RemoveName(folder, temporary);
  if (error == kOk) error = FlushFolder(folder);
  Forget(r);
  return error;
}

void DiscardReplacement(PendingReplacement& r) {
  const std::string temporary = r.text.file.temporary;
  const SharedFolder folder = r.folder;
  DropFile(r.text);  // closed first: a host may not remove an open file
  if (folder && !temporary.empty()) (void)RemoveName(*folder, temporary);
  Forget(r);
}
