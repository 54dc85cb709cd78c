// Held folders on a POSIX host: descriptors opened with O_PATH, every name
// reached through the *at calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/charset/ascii_case.h"
#include "platform/charset/cp437.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/posix_entries.h"
#include "platform/host/host_calls.h"
#include "platform/host/last_failure.h"

// S_IS* tests pick one kind, so devices, pipes and sockets end up as Other. The mask keeps the
// permission, set-id and sticky bits: st_mode 0100644 becomes mode 0644. read_only looks at the
// owner's bit alone, so 0464 counts as read-only although the group may write.
EntryFacts FactsOf(const struct stat& st) {
  EntryFacts f;
  f.kind = S_ISREG(st.st_mode)   ? EntryKind::File
           : S_ISDIR(st.st_mode) ? EntryKind::Folder
           : S_ISLNK(st.st_mode) ? EntryKind::Link
                                 : EntryKind::Other;
  f.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  f.owner = st.st_uid;
  f.group = st.st_gid;
  f.mode = st.st_mode & 07777;
  f.names = st.st_nlink;
  f.read_only = (st.st_mode & S_IWUSR) == 0;
  return f;
}

// A missing name is no error here: the result is kOk with freshly cleared facts, so callers must
// look at facts.kind before relying on the entry. A link is described itself, never its target.
ErrorNumber FactsAt(int dir, const char* name, EntryFacts& facts) {
  facts = EntryFacts{};
  struct stat st {};
  if (host::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    facts = FactsOf(st);
    return kOk;
  }
  return errno == ENOENT ? kOk : DosErrorOnTheWay(errno);
}

// Takes over fd: it is closed here on failure, and on success belongs to `out`, whose destructor
// closes it.
ErrorNumber HoldOpenedFolder(int fd, HeldFolder& out) {
  struct stat st {};
  if (host::fstat(fd, &st) != 0) {
    // Translated before close, which may overwrite errno.
    const ErrorNumber error = DosErrorFromErrno(errno, HostOp::Other);
    host::close(fd);
    return error;
  }
  // The move assignment closes whatever `out` held before, its reader included, so no old listing
  // descriptor stays with the new handle.
  out = HeldFolder{};
  out.handle = fd;
  out.facts = FactsOf(st);
  return kOk;
}

ErrorNumber HoldRootFolder(HeldFolder& out) {
  const int fd = host::openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorOnTheWay(errno);
  return HoldOpenedFolder(fd, out);
}

// Descriptor 7 gives "/proc/self/fd/7", which is good only in this process and while that
// descriptor stays open.
std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

void LetGo(HeldFolder& folder) {
  // A folder read or flushed: nothing to lose.
  if (folder.reader >= 0) host::close(static_cast<int>(folder.reader));
  if (folder.handle >= 0) host::close(static_cast<int>(folder.handle));
  // Back to -1, so that a later call cannot close a number the process has since reused for
  // another file.
  folder.handle = folder.reader = -1;
}

// The folder's descriptor for reading it, opened at the first need.
int ReaderOf(const HeldFolder& folder) {
  // An O_PATH descriptor can be neither listed nor flushed, so "." is opened through it, which
  // reaches the same folder even after a rename. A failed open leaves -1 and errno for the caller,
  // and the next call tries again.
  if (folder.reader < 0) folder.reader = host::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return static_cast<int>(folder.reader);
}

}  // namespace

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    LetGo(*this);
    // The source is left at -1, so each descriptor keeps a single owner and is closed once.
    handle = std::exchange(other.handle, -1);
    reader = std::exchange(other.reader, -1);
    facts = other.facts;
  }
  return *this;
}

HeldFolder::~HeldFolder() { LetGo(*this); }

ErrorNumber LookAtWorkingFolder(EntryFacts& facts, std::string& real_path) {
  // The host names the folder without links; the drive table walks to it
  // by that name and checks it reaches this very folder.
  char* here = host::getcwd(nullptr, 0);
  if (here == nullptr) return DosErrorOnTheWay(errno);
  real_path = here;
  std::free(here);
  struct stat st {};
  if (host::fstatat(AT_FDCWD, ".", &st, 0) != 0) return DosErrorOnTheWay(errno);
  facts = FactsOf(st);
  return kOk;
}

ErrorNumber CopyFolder(const HeldFolder& folder, HeldFolder& out) {
  // Opened anew instead of shared, so either folder can be closed without touching the other; the
  // facts are read afresh too.
  const int fd = host::openat(Fd(folder), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorOnTheWay(errno);
  return HoldOpenedFolder(fd, out);
}

namespace {

// Calls `each` with every name of the folder but "." and "..", read from
// the host's listing in large blocks.
template <typename Each>
ErrorNumber ForEachName(const HeldFolder& folder, Each each) {
  // Asked before ReaderOf, which may open the reader itself; a new descriptor already stands at
  // the start and needs no rewind.
  const bool listed_before = folder.reader >= 0;
  const int fd = ReaderOf(folder);
  if (fd < 0) return DosErrorOnTheWay(errno);
  // A listing read before goes again from the start, as it is now.
  if (listed_before && host::lseek(fd, 0, SEEK_SET) != 0) return DosErrorOnTheWay(errno);
  alignas(8) char block[16 * 1024];
  ErrorNumber error = kOk;
  while (true) {
    // 0 is the end of the listing, a negative count a failure; names from earlier blocks have by
    // then already gone to `each`.
    const ssize_t n = host::getdents64(fd, block, sizeof block);
    if (n <= 0) {
      if (n < 0) error = DosErrorOnTheWay(errno);
      break;
    }
    // Records vary in length, and d_reclen leads to the next: one of 24 bytes at 0 puts its
    // successor at 24. The name points into `block`, which the next read overwrites, so `each`
    // must copy what it keeps.
    for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
      unsigned short length = 0;
      std::memcpy(&length, block + at + offsetof(struct dirent64, d_reclen), sizeof length);
      const std::string_view name(block + at + offsetof(struct dirent64, d_name));
      if (name != "." && name != "..") each(name);
      at += length;
    }
  }
  return error;
}

}  // namespace

// The exact spelling wins without a listing. If nothing matches, the result is still kOk, with
// facts.kind Absent and host_name as asked for, ready for a caller that wants to create it.
ErrorNumber FindName(const HeldFolder& in, std::string_view dos_name, std::string& host_name, EntryFacts& facts) {
  host_name.assign(dos_name);
  if (ErrorNumber e = FactsAt(Fd(in), host_name.c_str(), facts); e != kOk) return e;
  if (facts.kind != EntryKind::Absent) return kOk;

  // The choice never depends on the order the host lists the folder in.
  // Ranks: 1 case-insensitive, 2 UTF-8 exact, 3 UTF-8 case-insensitive.
  const std::string utf8 = Cp437ToUtf8(dos_name);
  // If conversion changes nothing, ranks 2 and 3 could only repeat earlier comparisons.
  const bool has_utf8_spelling = utf8 != dos_name;
  std::string best;
  int best_rank = 4;
  const ErrorNumber listed = ForEachName(in, [&](std::string_view candidate) {
    int rank = 4;
    if (SameIgnoringAsciiCase(candidate, dos_name)) {
      rank = 1;
    } else if (has_utf8_spelling && candidate == utf8) {
      rank = 2;
    } else if (has_utf8_spelling && SameIgnoringAsciiCase(candidate, utf8)) {
      rank = 3;
    }
    // Equal ranks go to the lower name in byte order: README.TXT, with only Readme.txt and
    // readme.txt present, finds Readme.txt, since 'R' is 82 and 'r' 114.
    if (rank < 4 && (rank < best_rank || (rank == best_rank && candidate < std::string_view(best)))) {
      best.assign(candidate);
      best_rank = rank;
    }
  });
  if (listed != kOk) return listed;
  if (best_rank == 4) return kOk;
  host_name = best;
  return FactsAt(Fd(in), host_name.c_str(), facts);
}

ErrorNumber LookAgain(const HeldFolder& in, const std::string& name, EntryFacts& facts) {
  return FactsAt(Fd(in), name.c_str(), facts);
}

// The working folder belongs to the whole process, so every relative host path moves with it.
ErrorNumber EnterAsWorkingFolder(const HeldFolder& folder) {
  return host::fchdir(Fd(folder)) == 0 ? kOk : DosErrorOnTheWay(errno);
}

ErrorNumber FlushFolder(const HeldFolder& folder) {
  const int fd = ReaderOf(folder);
  if (fd < 0) return DosErrorFromErrno(errno, HostOp::Other);
  // File systems that cannot say so are taken at their word.
  if (host::fsync(fd) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, HostOp::Write);
  return kOk;
}

ErrorNumber ListFolder(const HeldFolder& folder, std::vector<std::string>& names) {
  names.clear();
  // Names come in the host's order, unsorted; after a failure `names` holds those read so far.
  return ForEachName(folder, [&](std::string_view name) { names.emplace_back(name); });
}

ErrorNumber RemoveName(const HeldFolder& in, const std::string& name) {
  // Without AT_REMOVEDIR the host refuses folders, and a link goes without its target.
  return host::unlinkat(Fd(in), name.c_str(), 0) == 0 ? kOk : DosErrorFromErrno(errno, HostOp::Other);
}

ErrorNumber RemoveEmptyFolder(const HeldFolder& in, const std::string& name, const FileIdentity& expected) {
  EntryFacts now;
  if (ErrorNumber e = FactsAt(Fd(in), name.c_str(), now); e != kOk) return e;
  // A name that has vanished has kind Absent and is refused here as well, with access denied.
  if (now.kind != EntryKind::Folder || !(now.identity == expected))
    return NoteReason(kAccessDenied, "Access denied (the folder changed under its name)");
  // The host removes only an empty folder; ENOTEMPTY comes back as access denied.
  return host::unlinkat(Fd(in), name.c_str(), AT_REMOVEDIR) == 0 ? kOk : DosErrorOnTheWay(errno);
}

// kOk means the entry moved only while `unsupported` is false, so callers must check both. Under
// NoReplace a taken target name fails with EEXIST, which becomes access denied.
ErrorNumber RenameEntry(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                        const std::string& to_name, RenameMode mode, bool& unsupported) {
  unsupported = false;
  const unsigned flags = mode == RenameMode::NoReplace ? RENAME_NOREPLACE
                         : mode == RenameMode::Exchange ? RENAME_EXCHANGE
                                                        : 0u;
  if (host::renameat2(Fd(from), from_name.c_str(), Fd(to), to_name.c_str(), flags) == 0) return kOk;
  // A kernel or file system without the mode says so with these.
  if (flags != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
    unsupported = true;
    return kOk;
  }
  return DosErrorFromErrno(errno, HostOp::Other);
}

LockResult LockFolder(const HeldFolder& folder, HeldFolder& lock) {
  // A descriptor that only holds the folder takes no lock.
  const int fd = host::openat(Fd(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LockResult::Unlockable;
  if (host::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept before close can change errno; only a lock held elsewhere counts as Busy.
    const bool busy = errno == EWOULDBLOCK;
    host::close(fd);
    return busy ? LockResult::Busy : LockResult::Unlockable;
  }
  // The lock lasts as long as this descriptor stays open, so destroying or reassigning `lock`
  // releases it.
  lock = HeldFolder{};
  lock.handle = fd;
  lock.facts = folder.facts;
  return LockResult::Locked;
}
