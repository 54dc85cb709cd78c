#include "platform/dos/temp_files.h"

#include <vector>

#include "platform/dos/file_checks.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/path_resolver.h"

namespace {

constexpr std::string_view kMark = ".kmsetup-";

void RemoveStraysIn(const HeldFolder& folder) {
  std::vector<std::string> names;
  if (ListFolder(folder, names) != kOk) return;
  const long self = ProcessNumber();
  for (const std::string& name : names) {
    const long maker = MakerOf(name);
    // A process that is still there (or that may not be signalled) keeps its file.
    if (maker <= 0 || maker == self || !ProcessIsGone(maker)) continue;
    EntryFacts facts;
    if (LookAgain(folder, name, facts) != kOk || facts.kind != EntryKind::File) continue;
    (void)RemoveName(folder, name);
  }
}

}  // namespace

std::string TemporaryName(const std::string& for_name) {
  static unsigned serial = 0;
  return "." + for_name + std::string(kMark) + std::to_string(ProcessNumber()) + "-" + std::to_string(++serial);
}

long MakerOf(std::string_view name) {
  if (name.empty() || name.front() != '.') return 0;
  const std::size_t mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) return 0;
  long pid = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (i == dash) continue;
    if (rest[i] < '0' || rest[i] > '9') return 0;
    if (i < dash && pid < 100000000) pid = pid * 10 + (rest[i] - '0');
  }
  return pid;
}

void RemoveStrayTemporariesBeside(std::string_view path) {
  ResolvedPath where;
  if (ResolveFilePath(path, where) != kOk || where.is_root) return;
  RemoveStraysIn(where.Folder());
  if (where.facts.kind != EntryKind::Link) return;
  LinkEnd end;
  if (FollowLink(where.Folder(), where.name, end) != kOk || end.name.empty()) return;
  if (!(end.folder.facts.identity == where.Folder().facts.identity)) RemoveStraysIn(end.folder);
}
