// Links on a POSIX host, followed by hand: a name at a time from a held
// folder, each step opened without following a link, each link read and
// its target walked in turn. So every link met is known, and each is judged
// by the link rule before a write may go through it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/posix_entries.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

namespace {

constexpr int kMostLinks = 40;  // as the host gives up on a loop
constexpr std::uint32_t kRoot = 0;

// One resolution's links: how many more may be followed, and whether every
// one met so far kept the link rule.
struct Walk {
  int links_left = kMostLinks;
  bool safe = true;
};

// The link rule: a write may go through a link only where root owns it or
// its owner also owns what it leads to, so that a link can never take a
// write where its owner could not write itself.
bool KeepsTheRule(std::uint32_t link_owner, const EntryFacts& end) {
  return link_owner == kRoot || (end.kind != EntryKind::Absent && end.owner == link_owner);
}

[[nodiscard]] ErrorNumber Follow(const HeldFolder& in, const std::string& name, Walk& walk, LinkEnd& end);

[[nodiscard]] ErrorNumber Parent(const HeldFolder& folder, HeldFolder& out) {
  const int fd = host::openat(Fd(folder), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorOnTheWay(errno);
  return HoldOpenedFolder(fd, out);
}

// Steps into the folder `name` of `in`, a link there followed.
[[nodiscard]] ErrorNumber Step(const HeldFolder& in, const std::string& name, Walk& walk, HeldFolder& out) {
  const int fd = host::openat(Fd(in), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DosErrorOnTheWay(errno);
  HeldFolder step;
  if (ErrorNumber e = HoldOpenedFolder(fd, step); e != kOk) return e;
  if (step.facts.kind == EntryKind::Folder) {
    out = std::move(step);
    return kOk;
  }
  if (step.facts.kind != EntryKind::Link) return NoteHostFailure(kPathNotFound, ENOTDIR);
  LinkEnd end;
  if (ErrorNumber e = Follow(in, name, walk, end); e != kOk) return e;
  if (end.name.empty()) {
    out = std::move(end.folder);
    return kOk;
  }
  if (end.facts.kind == EntryKind::Absent) return NoteHostFailure(kPathNotFound, ENOENT);
  if (end.facts.kind != EntryKind::Folder) return NoteHostFailure(kPathNotFound, ENOTDIR);
  const int target = host::openat(Fd(end.folder), end.name.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (target < 0) return DosErrorOnTheWay(errno);
  return HoldOpenedFolder(target, out);
}

// Walks the host path `text` (a link's target) from `start` to the entry it
// names: the folder that holds its last name, or the folder itself where the
// text ends with a step or a separator.
[[nodiscard]] ErrorNumber WalkText(HeldFolder start, std::string_view text, Walk& walk, LinkEnd& end) {
  std::vector<std::string> names;
  bool ends_with_step = true;  // "", "/", "a/", "a/.", "a/.."
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t slash = text.find('/', at);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view name = text.substr(at, slash - at);
    ends_with_step = name.empty() || name == "." || name == "..";
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = slash + 1;
  }
  const std::size_t steps = ends_with_step ? names.size() : names.size() - 1;
  HeldFolder here = std::move(start);
  for (std::size_t i = 0; i < steps; ++i) {
    HeldFolder next;
    const ErrorNumber e = names[i] == ".." ? Parent(here, next) : Step(here, names[i], walk, next);
    if (e != kOk) return e;
    here = std::move(next);
  }
  if (ends_with_step) {
    end.facts = here.facts;
    end.folder = std::move(here);
    end.name.clear();
    return kOk;
  }
  const std::string& last = names.back();
  EntryFacts facts;
  if (ErrorNumber e = FactsAt(Fd(here), last.c_str(), facts); e != kOk) return e;
  if (facts.kind == EntryKind::Link) return Follow(here, last, walk, end);
  end.folder = std::move(here);
  end.name = last;
  end.facts = facts;
  return kOk;
}

[[nodiscard]] ErrorNumber Follow(const HeldFolder& in, const std::string& name, Walk& walk, LinkEnd& end) {
  if (--walk.links_left < 0) return NoteHostFailure(kPathNotFound, ELOOP);
  // The link is held while it is read: its owner and its target are those of one link.
  const int fd = host::openat(Fd(in), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DosErrorOnTheWay(errno);
  struct stat st {};
  if (host::fstat(fd, &st) != 0) {
    const ErrorNumber error = DosErrorFromErrno(errno, HostOp::Other);
    host::close(fd);
    return error;
  }
  if (!S_ISLNK(st.st_mode)) {
    // No link any more: the entry is what it is now.
    host::close(fd);
    if (ErrorNumber e = CopyFolder(in, end.folder); e != kOk) return e;
    end.name = name;
    end.facts = FactsOf(st);
    return kOk;
  }
  char target[4096];
  const ssize_t n = host::readlinkat(fd, "", target, sizeof target);
  const int read_error = errno;
  host::close(fd);
  if (n < 0) return DosErrorOnTheWay(read_error);
  if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) return NoteHostFailure(kPathNotFound, ENAMETOOLONG);
  const std::string_view text(target, static_cast<std::size_t>(n));
  HeldFolder start;
  const ErrorNumber started = text.front() == '/' ? HoldRootFolder(start) : CopyFolder(in, start);
  if (started != kOk) return started;
  if (ErrorNumber e = WalkText(std::move(start), text, walk, end); e != kOk) return e;
  if (!KeepsTheRule(st.st_uid, end.facts)) walk.safe = false;
  return kOk;
}

}  // namespace

ErrorNumber EnterFolder(const HeldFolder& in, const std::string& name, HeldFolder& out, bool& safe_for_writing) {
  Walk walk;
  const ErrorNumber error = Step(in, name, walk, out);
  if (!walk.safe) safe_for_writing = false;
  return error;
}

ErrorNumber FollowLink(const HeldFolder& in, const std::string& name, LinkEnd& end) {
  Walk walk;
  end = LinkEnd{};
  const ErrorNumber error = Follow(in, name, walk, end);
  end.safe_for_writing = walk.safe;
  return error;
}

namespace {

// The folder opened by the host in one call, and its path without links as
// the host names it; false where either cannot be had (no /proc, a folder
// removed meanwhile), and the walk a name at a time says why.
bool HoldAtOnce(const std::string& host_path, HeldFolder& out, std::string& real_path) {
  const int fd = host::openat(AT_FDCWD, host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  HeldFolder folder;
  if (HoldOpenedFolder(fd, folder) != kOk) return false;
  char real[4096];
  const ssize_t n = host::readlinkat(AT_FDCWD, ProcPathOf(fd).c_str(), real, sizeof real);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof real || real[0] != '/') return false;
  const std::string_view name(real, static_cast<std::size_t>(n));
  if (name.ends_with(" (deleted)")) return false;
  out = std::move(folder);
  real_path.assign(name);
  return true;
}

}  // namespace

ErrorNumber HoldHostFolder(std::string_view host_path, HeldFolder& out, std::string& real_path) {
  // The sysop's own setting: its links are followed as the host follows
  // them, and the path they give is kept as the folder's real one.
  std::string pending(host_path);
  if (pending.empty()) return NoteHostFailure(kPathNotFound, ENOENT);
  if (HoldAtOnce(pending, out, real_path)) return kOk;
  if (pending.front() != '/') {
    char* here = host::getcwd(nullptr, 0);
    if (here == nullptr) return DosErrorOnTheWay(errno);
    pending = std::string(here) + '/' + pending;
    std::free(here);
  }
  HeldFolder folder;
  if (ErrorNumber e = HoldRootFolder(folder); e != kOk) return e;
  std::string resolved;  // "" stands for "/"
  int links = 0;
  std::size_t at = 0;
  while (at < pending.size()) {
    std::size_t end = pending.find('/', at);
    if (end == std::string::npos) end = pending.size();
    const std::string name = pending.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      HeldFolder up;
      if (ErrorNumber e = Parent(folder, up); e != kOk) return e;
      folder = std::move(up);
      resolved.erase(resolved.empty() ? 0 : resolved.rfind('/'));
      continue;
    }
    const int fd = host::openat(Fd(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return DosErrorOnTheWay(errno);
    HeldFolder step;
    if (ErrorNumber e = HoldOpenedFolder(fd, step); e != kOk) return e;
    if (step.facts.kind == EntryKind::Folder) {
      folder = std::move(step);
      resolved += '/' + name;
      continue;
    }
    if (step.facts.kind != EntryKind::Link) return NoteHostFailure(kPathNotFound, ENOTDIR);
    if (++links > kMostLinks) return NoteHostFailure(kPathNotFound, ELOOP);
    char target[4096];
    const ssize_t n = host::readlinkat(Fd(step), "", target, sizeof target);
    if (n < 0) return DosErrorOnTheWay(errno);
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) return NoteHostFailure(kPathNotFound, ENAMETOOLONG);
    pending = std::string(target, static_cast<std::size_t>(n)) + '/' + (at < pending.size() ? pending.substr(at) : "");
    at = 0;
    if (pending.front() == '/') {
      if (ErrorNumber e = HoldRootFolder(folder); e != kOk) return e;
      resolved.clear();
    }
  }
  out = std::move(folder);
  real_path = resolved.empty() ? std::string("/") : resolved;
  return kOk;
}
