#pragma once
// Folders and files held open: what the DOS layer knows of the host. Every
// name is looked up, opened, made, renamed or removed relative to a folder
// it holds, so that nothing done between two steps can change which folder
// a name lies in; a file once opened is known by its identity, not by its
// name. Links are followed here, by hand, and each is judged by the link
// rule (README, "Safety"). The POSIX host implements this in
// held_folder_posix.cpp, held_file_posix.cpp, followed_links_posix.cpp and
// process_posix.cpp; another host implements the same declarations, and
// nothing else of the DOS layer reaches the host.
//
// Each operation returns its DOS error number and notes the host's reason
// (last_failure.h); the caller has begun the operation.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos_error_numbers.h"

// Which file on which device: the same for every name of one file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class EntryKind { Absent, File, Folder, Link, Other };  // Other: a FIFO, device or socket

// What an entry is, as found: a link itself, not what it leads to.
struct EntryFacts {
  EntryKind kind = EntryKind::Absent;
  FileIdentity identity;
  std::uint32_t owner = 0, group = 0;
  std::uint32_t mode = 0;    // the permission bits
  std::uint64_t names = 1;   // how many names the file has
  bool read_only = false;    // DOS read-only: its owner may not write it
};

// A folder held open, with what it was when it was opened. Moved, never
// copied (CopyFolder makes a second handle); let go when destroyed.
struct HeldFolder {
  std::intptr_t handle = -1;
  EntryFacts facts;
  // Where the host's handle only holds the folder: a second one that lists
  // and flushes it, opened at the first need and kept with the folder.
  mutable std::intptr_t reader = -1;

  HeldFolder() = default;
  HeldFolder(HeldFolder&& other) noexcept { *this = std::move(other); }
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();
  bool held() const { return handle >= 0; }
};

// A held folder shared by those that hold it (a drive's current directory,
// a resolved way, an open file's folder): let go when the last lets go.
// Counted by hand: a virtual control block would bring the sanitizers'
// type checks, and with them host calls of their own, into every run.
struct SharedFolder {
  struct Counted {
    HeldFolder folder;
    long holders = 1;
  };
  Counted* counted = nullptr;

  SharedFolder() = default;
  SharedFolder(const SharedFolder& other) noexcept : counted(other.counted) {
    if (counted != nullptr) ++counted->holders;
  }
  SharedFolder(SharedFolder&& other) noexcept : counted(std::exchange(other.counted, nullptr)) {}
  SharedFolder& operator=(SharedFolder other) noexcept {
    std::swap(counted, other.counted);
    return *this;
  }
  ~SharedFolder() { reset(); }
  void reset() noexcept {
    if (counted != nullptr && --counted->holders == 0) delete counted;
    counted = nullptr;
  }
  const HeldFolder& operator*() const { return counted->folder; }
  const HeldFolder* operator->() const { return &counted->folder; }
  explicit operator bool() const { return counted != nullptr; }
};
inline SharedFolder Share(HeldFolder&& folder) {
  SharedFolder shared;
  shared.counted = new SharedFolder::Counted{std::move(folder)};
  return shared;
}

// A file held open: pinned (known, not open for reading or writing), or
// open. Let go when destroyed, unflushed and without a report.
struct HeldFile {
  std::intptr_t handle = -1;
  EntryFacts facts;          // as it was pinned, made or opened
  bool open = false;         // open for reading or writing, not only pinned
  bool writing = false;
  bool unnamed = false;      // a temporary that has no name yet
  std::string temporary;     // the name a temporary was made under or given

  HeldFile() = default;
  HeldFile(HeldFile&& other) noexcept { *this = std::move(other); }
  HeldFile& operator=(HeldFile&& other) noexcept;
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile();
  bool held() const { return handle >= 0; }
};

// ---- Folders ----

// The host folder `host_path` (a drive's root as the sysop set it), every
// link on the way followed as the host follows it; `real_path` gets its
// path without links, "." or "..". A path that is no folder fails with 3.
[[nodiscard]] ErrorNumber HoldHostFolder(std::string_view host_path, HeldFolder& out, std::string& real_path);

// What the process's working folder is, and its path without links, as
// the host names it (whoever uses the name checks that it leads here).
[[nodiscard]] ErrorNumber LookAtWorkingFolder(EntryFacts& facts, std::string& real_path);

// A second handle of the same folder.
[[nodiscard]] ErrorNumber CopyFolder(const HeldFolder& folder, HeldFolder& out);

// Looks for the DOS name `dos_name` in `in`: the exact name first, else the
// case-insensitive match that sorts first by bytes, then the same two for
// its UTF-8 spelling of code page 437 letters. `host_name` gets the entry's
// name and `facts` what it is; kind Absent where no entry matches.
[[nodiscard]] ErrorNumber FindName(const HeldFolder& in, std::string_view dos_name, std::string& host_name,
                                   EntryFacts& facts);

// What `name` in `in` is now (Absent where it is gone).
[[nodiscard]] ErrorNumber LookAgain(const HeldFolder& in, const std::string& name, EntryFacts& facts);

// Steps into the folder `name` of `in`, following a link there (and those
// it leads through) by hand; `safe_for_writing` is cleared where one of them
// breaks the link rule. A name that is no folder, or leads to none, fails
// with 3.
[[nodiscard]] ErrorNumber EnterFolder(const HeldFolder& in, const std::string& name, HeldFolder& out,
                                      bool& safe_for_writing);

// Where the link `name` in `in` finally leads: the folder that holds the
// entry at its end (`folder`), that entry's name and what it is (Absent
// where nothing is there). A link that ends at a folder named by its steps
// ("..", "/") gives that folder itself as `folder` and an empty `name`.
// `safe_for_writing` is cleared where a link on the way breaks the rule.
struct LinkEnd {
  HeldFolder folder;
  std::string name;
  EntryFacts facts;
  bool safe_for_writing = true;
};
[[nodiscard]] ErrorNumber FollowLink(const HeldFolder& in, const std::string& name, LinkEnd& end);

// Makes `folder` the host's own working folder; fails where it may not be entered.
[[nodiscard]] ErrorNumber EnterAsWorkingFolder(const HeldFolder& folder);

// Makes the folder's entries (names made, renamed, removed) durable.
[[nodiscard]] ErrorNumber FlushFolder(const HeldFolder& folder);

// The names in a folder, "." and ".." left out.
[[nodiscard]] ErrorNumber ListFolder(const HeldFolder& folder, std::vector<std::string>& names);

// Removes the entry `name` (a file or a link itself, never what it leads to).
[[nodiscard]] ErrorNumber RemoveName(const HeldFolder& in, const std::string& name);

// Removes the empty folder `name`, only while the name still is the folder
// `expected`; otherwise 5.
[[nodiscard]] ErrorNumber RemoveEmptyFolder(const HeldFolder& in, const std::string& name, const FileIdentity& expected);

enum class RenameMode {
  Replace,    // what is at the new name goes
  NoReplace,  // the new name must be free
  Exchange,   // the two names trade places
};
// Renames `from_name` of `from` to `to_name` of `to`. `unsupported` is set
// (and nothing done) where the host cannot rename in that mode; two host
// file systems give 17.
[[nodiscard]] ErrorNumber RenameEntry(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                                      const std::string& to_name, RenameMode mode, bool& unsupported);

// Takes, without waiting, the host's advisory lock of the folder; it lasts
// as long as `lock`, a handle of its own. Busy: another process holds it;
// Unlockable: the host takes no lock there.
enum class LockResult { Locked, Busy, Unlockable };
LockResult LockFolder(const HeldFolder& folder, HeldFolder& lock);

// ---- Files ----

// Pins the file `name` of `in` (a link there is not followed) without
// opening it for reading or writing, so that what it is can be checked
// before anything opens it: a FIFO or device pinned is never opened.
[[nodiscard]] ErrorNumber PinFile(const HeldFolder& in, const std::string& name, HeldFile& file);

// Opens the pinned file for reading, or for reading and writing; the same
// file, whatever has happened to its name since. Refuses anything but a
// plain file with 5.
[[nodiscard]] ErrorNumber OpenPinnedFile(const HeldFolder& in, const std::string& name, bool for_writing,
                                         HeldFile& file);

// Makes the file `name` in `in` anew, exclusively (an entry of that name
// fails with 5) and never through a link, open for writing (and reading
// back) and private to the process's user until it is given an owner and
// mode.
[[nodiscard]] ErrorNumber MakeFile(const HeldFolder& in, const std::string& name, HeldFile& file);

// Makes a private temporary file in `in` for the file `for_name`, open for
// writing: unnamed where the host can make one, so that nothing is left if
// the run dies, else under a name of the program's naming (temp_files.h).
[[nodiscard]] ErrorNumber MakeTemporary(const HeldFolder& in, const std::string& for_name, HeldFile& file);

// Gives an unnamed temporary a name of the program's naming in `in`, its
// folder; the name goes to file.temporary.
[[nodiscard]] ErrorNumber NameTemporary(const HeldFolder& in, const std::string& for_name, HeldFile& file);

// Reads up to `size` bytes; fewer only at the physical end.
[[nodiscard]] ErrorNumber ReadFromFile(HeldFile& file, char* data, std::size_t size, std::size_t& got);
// Reads once: up to `size` bytes, 0 at the physical end.
[[nodiscard]] ErrorNumber ReadOnce(HeldFile& file, char* data, std::size_t size, std::size_t& got);
// Writes all of `data`; fewer bytes placed than asked means a full medium.
[[nodiscard]] ErrorNumber WriteToFile(HeldFile& file, const char* data, std::size_t size);
[[nodiscard]] ErrorNumber LengthOfFile(HeldFile& file, std::uint64_t& length);
[[nodiscard]] ErrorNumber MoveInFile(HeldFile& file, std::uint64_t offset);
[[nodiscard]] ErrorNumber CutFile(HeldFile& file, std::uint64_t length);
// Makes the file's bytes durable.
[[nodiscard]] ErrorNumber FlushFile(HeldFile& file);
// Gives the file an owner, a group and permission bits: the group alone
// where the owner may not be handed over, the process's own where neither
// may, so that whoever could reach the file through its group still can.
[[nodiscard]] ErrorNumber GiveOwnerAndMode(HeldFile& file, std::uint32_t owner, std::uint32_t group, std::uint32_t mode);
// Closes the file; its failure is reported (a write not yet on the medium
// may fail there). The handle is gone either way.
[[nodiscard]] ErrorNumber CloseHeldFile(HeldFile& file);

// The permission bits of a new file as the process's settings give them.
std::uint32_t NewFileMode();

// ---- The process (process_posix.cpp) ----

// The process's number, as the names of its temporaries carry it.
long ProcessNumber();
// Whether the process `number` is gone (and so are its temporaries' uses).
bool ProcessIsGone(long number);
// The environment's value of `name`; nullptr where it is unset.
const char* EnvironmentValue(const char* name);
// Waits about a tenth of a second (less when a signal comes).
void WaitBriefly();
// Whether the processor runs AVX2 instructions (x86-64 only).
bool ProcessorHasAvx2();
// The drives where none is set: on POSIX C: on the host's root "/", so that
// real paths can be typed; on Windows the real drive letters, each on its
// own root.
void DefaultDriveRoots(std::array<std::string, 26>& roots);
