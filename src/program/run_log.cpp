/*
 * Collects what a scripted run has to report and writes it in one go when the run stops.
 * NoteRunDone and NoteHandledFailure only store state while the program works; WriteRunLog, called
 * by the stop sequence after the console is closed, turns the recorded host changes, the done flag
 * and the stored failure into lines. With RunLogMode null no line is built or written.
 */
#include "program/run_log.h"

#include <string>

#include "platform/charset/cp437.h"
#include "platform/charset/printable_text.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/line_diff.h"
#include "platform/host/last_failure.h"
#include "platform/host/std_streams.h"

const char* RunLogMode = nullptr;

namespace {

bool g_done = false;
std::string g_failure;  // the handled failure's line, "" for none

// DOS text (code page 437) as a script's log shows it: the glyphs' UTF-8,
// nothing a terminal would act on.
std::string Shown(std::string_view dos_text) { return PrintableText(Cp437ToUtf8(dos_text)); }

// "C:\LORD\3RDPARTY.DAT (/srv/bbs/lord/3RDPARTY.DAT)"; the host's text
// alone for a file outside the drives.
std::string Where(const std::string& dos, const std::string& host) {
  const std::string shown_host = PrintableText(host);
  if (dos.empty()) return shown_host;
  return Shown(dos) + (host.empty() ? std::string() : " (" + shown_host + ")");
}

const char* Verb(HostChangeKind kind, bool dry) {
  switch (kind) {
    case HostChangeKind::Made: return dry ? "would make" : "made";
    case HostChangeKind::Appended: return dry ? "would append to" : "appended to";
    case HostChangeKind::Replaced: return dry ? "would replace" : "replaced";
    case HostChangeKind::Deleted: return dry ? "would delete" : "deleted";
    case HostChangeKind::FolderRemoved: return dry ? "would remove the folder" : "removed the folder";
  }
  // Reached only by a kind the switch does not list; leaving out a default label lets a compiler
  // warn about a new one.
  return "changed";
}

}  // namespace

void NoteRunDone() { g_done = true; }

void NoteHandledFailure(const char* what, std::string_view dos_path, ErrorNumber error) {
  if (RunLogMode == nullptr) return;
  // The reason first: finding the host path notes failures of its own.
  std::string reason = DescribeFailure(error);
  // Where already names the path in full, so a leading copy is dropped: for KELMOOR.CFG,
  // "KELMOOR.CFG: Permission denied" becomes "Permission denied".
  const std::string subject = std::string(dos_path) + ": ";
  if (reason.starts_with(subject)) reason.erase(0, subject.size());
  const std::string host = HostPathTowards(dos_path);
  // A later call overwrites this, so the log carries the last handled failure alone.
  g_failure = std::string("kmsetup: ") + RunLogMode + ": " + what + " " + Where(FullDosPath(dos_path), host) + ": " +
              PrintableText(reason) + "\n";
}

void WriteRunLog(bool normal_stop) {
  if (RunLogMode == nullptr) return;
  const bool dry = DryRun();
  std::string out;
  for (const HostChange& change : HostChanges()) {
    out += std::string("kmsetup: ") + Verb(change.kind, dry) + " " + Where(change.dos, change.host) + "\n";
    // Line differences belong to a dry run, and a deletion or removed folder is told by its verb
    // line alone.
    if (!dry || change.kind == HostChangeKind::Deleted || change.kind == HostChangeKind::FolderRemoved) continue;
    for (const LineChange& line : LineDiff(change.before, change.after))
      out += (line.added ? "+" : "-") + Shown(line.line) + "\n";
  }
  // Both are needed: Ctrl-Break at the pause after a finished uninstall has g_done set but is no
  // normal stop, so it gets no done line.
  if (normal_stop && g_done) {
    out += dry ? std::string("kmsetup: dry run: the ") + RunLogMode + " would be done; nothing was changed\n"
               : std::string("kmsetup: ") + RunLogMode + " done\n";
  }
  if (!out.empty()) WriteStandardOutput(out);
  if (!g_failure.empty()) WriteStandardError(g_failure);
}
