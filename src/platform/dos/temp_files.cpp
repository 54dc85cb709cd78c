/*
 * Names the program's temporary files and removes those whose maker process is gone. TemporaryName
 * writes the process number into the name, MakerOf reads it back, and the clean-up asks whether
 * that process still exists. A failed step skips the entry or ends the pass without telling the
 * caller.
 */
#include "platform/dos/temp_files.h"

#include <algorithm>
#include <vector>

#include "platform/dos/file_checks.h"
#include "platform/dos/dos_dirs.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/host_changes.h"
#include "platform/dos/path_resolver.h"

namespace {

constexpr std::string_view kMark = ".kmsetup-";

// `dos_dir` and `host_dir` name the folder in the log of changes ("" for
// DOS where it lies outside the drives).
void RemoveStraysIn(const HeldFolder& folder, const std::string& dos_dir, const std::string& host_dir) {
  std::vector<std::string> names;
  if (ListFolder(folder, names) != kOk) return;
  const long self = ProcessNumber();
  for (const std::string& name : names) {
    const long maker = MakerOf(name);
    // A process that is still there (or that may not be signalled) keeps its file.
    if (maker <= 0 || maker == self || !ProcessIsGone(maker)) continue;
    EntryFacts facts;
    if (LookAgain(folder, name, facts) != kOk || facts.kind != EntryKind::File) continue;
    const std::string host = dos_dir.empty() ? name + " " + host_dir : host_dir + '/' + name;
    // A dry run removes nothing but still notes the file as gone.
    if (!DryRun() && RemoveName(folder, name) != kOk) continue;
    NoteFileBefore(dos_dir.empty() ? dos_dir : dos_dir + '\\' + name, host, true);
    NoteFileGone(host);
  }
}

}  // namespace

std::string TemporaryName(const std::string& for_name) {
  // Keeps names made by one process for the same file apart.
  static unsigned serial = 0;
  return "." + for_name + std::string(kMark) + std::to_string(ProcessNumber()) + "-" + std::to_string(++serial);
}

long MakerOf(std::string_view name) {
  if (name.empty() || name.front() != '.') return 0;
  // The last mark counts, as the replaced file's name may contain one too: ".LIST.kmsetup-42-3"
  // has it at 5, leaving "42-3" and maker 42.
  const std::size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  long pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    // Further digits are dropped once pid reaches 100000000, so it stays below 1000000000 and
    // cannot overflow.
    if (i < dash && pid < 100000000) pid = pid * 10 + (rest[i] - '0');
  }
  return pid;
}

void RemoveStrayTemporariesBeside(std::string_view path) {
  ResolvedPath where;
  if (ResolveFilePathUnderLock(path, where) != kOk || where.is_root) return;
  const std::string dos = FullDosPath(path);
  const std::string dos_dir = dos.substr(0, dos.find_last_of('\\'));
  // Cuts off the name and its slash: "/a/LIST" with "LIST" leaves "/a". The min keeps the
  // subtraction from wrapping.
  const std::string host_dir = where.host.substr(0, where.host.size() - std::min(where.host.size(), where.name.size() + 1));
  RemoveStraysIn(where.Folder(), dos_dir, host_dir);
  if (where.facts.kind != EntryKind::Link) return;
  LinkEnd end;
  if (FollowLink(where.Folder(), where.name, end) != kOk || end.name.empty()) return;
  // The folder the link leads to has no path of its own here.
  if (!(end.folder.facts.identity == where.Folder().facts.identity))
    RemoveStraysIn(end.folder, "", "(beside the file " + where.host + " leads to)");
}
