#pragma once
// The disk states a power cut could leave, built from the recorded file
// operations of a run, in the manner of ALICE (OSDI 2014), under one of two
// persistence models.
//
// The weak model:
// - data not yet flushed (write, truncate) may be lost, kept, or kept in
//   part, in any order between flushes; a write kept in part keeps a
//   beginning of its bytes, and a write lost in front of a kept one leaves
//   zeros where it would have been; a write that made the file longer may
//   also leave the new length without its bytes, which read as zeros;
// - an owner or mode change (chown, chmod) not yet flushed may be lost or
//   kept, whatever became of the operations around it;
// - directory operations (create, rename, link, unlink, mkdir, rmdir)
//   persist in the order they were made: a crash keeps some prefix of
//   them, a rename whole or not at all;
// - nothing flushed is lost: fsync of a file keeps its data, owner and mode
//   up to then (fdatasync its data only), fsync of a directory keeps every
//   directory operation up to the last one that changed it (and, since they
//   persist in order, all before it); sync and syncfs keep everything. A
//   file's own fsync does not keep its name.
//
// The ext4-like model (a journal that orders the inodes' changes, data
// written before the change that shows it) is the weak one except that
// - a new length never persists without its bytes;
// - owner and mode changes persist in order with the directory operations,
//   as one journal: kept once a later directory operation is, and a
//   file's fsync keeps the journal up to its last change of them;
// - a rename over an existing file carries the data written to the renamed
//   file before it: once the rename persists, so does that data.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace crash {

// One recorded call, paths relative to the recorded root ("LORD/LOGNOW.TXT"),
// absolute where they lie outside it.
struct Op {
  enum Kind {
    Open, Write, Truncate, Fsync, FsyncDir, Close, Rename, Exchange, Link, Unlink, Mkdir, Rmdir,
    Chown, Chmod, Sync
  };
  Kind kind = Open;
  std::uint64_t inode = 0;
  bool created = false;  // Open: the call made the name
  bool is_dir = false;   // Open: a directory was opened
  bool unnamed = false;  // Open: a file without a name yet, made in the folder at `path`
  bool data_only = false;  // Fsync: fdatasync, which keeps no owner or mode
  std::string path, path2;
  std::uint64_t offset = 0;  // Write: where; Truncate: the new length
  std::string bytes;         // Write
  // Chown: the new owner and group, -1 where unchanged. Open of a new or
  // unnamed file: its owner and group, -1 where not recorded.
  std::int64_t uid = -1, gid = -1;
  std::uint32_t mode = 0;  // Chmod: the new permission bits; Open of a new file: its bits
};

// The log of the preloaded recorder (km_record.c), and these lines that
// tests may write by hand:
//   fdatasync <inode> | sync | chown <inode> <uid> <gid> | chmod <inode> <octal mode>
// Paths outside `root` are kept absolute.
std::vector<Op> ParseLog(const std::string& text, const std::filesystem::path& root);
// `path` as the ops name it: relative to `root` ("" for the root itself),
// absolute outside it.
std::string NameBelow(const std::string& path, const std::filesystem::path& root);
bool IsDirectoryOp(const Op& op);
bool IsOwnerOrModeOp(const Op& op);
// One line for each op of a report, e.g. "write LORD/3RDPARTY.DAT at 154,
// 61 bytes", files named as they were called at that moment.
std::vector<std::string> DescribeAll(const std::vector<Op>& ops);

// A file's owner, group and permission bits (-1: not known).
struct Meta {
  std::int64_t uid = -1, gid = -1;
  std::uint32_t mode = 0;
  bool operator==(const Meta&) const = default;
};
std::string Show(const Meta& m);  // "1000:100 0640"

// The tree under the root before the run, taken as fully on the disk.
struct Snapshot {
  std::map<std::string, std::uint64_t> files;  // name -> inode
  std::map<std::uint64_t, std::string> data;   // inode -> bytes
  std::map<std::uint64_t, Meta> meta;          // inode -> owner and mode
  std::set<std::string> dirs;
};
Snapshot TakeSnapshot(const std::filesystem::path& root);

// The names and directories, as directory operations leave them.
struct Names {
  std::map<std::string, std::uint64_t> files;
  std::set<std::string> dirs;
  void Apply(const Op& op);
  // A file, or a directory with everything below it, to a new name.
  void Move(const std::string& from, const std::string& to);
};

// A whole tree: every file by name with its bytes and owner, every directory.
struct Disk {
  std::map<std::string, std::string> files;
  std::map<std::string, Meta> meta;
  std::set<std::string> dirs;
  bool operator==(const Disk&) const = default;
};

// The disk as it is after the whole run, everything persisted.
Disk ReplayAll(const Snapshot& before, const std::vector<Op>& ops);
// The disk as read back from `root`.
Disk ReadDisk(const std::filesystem::path& root);

// One state a crash could leave: which names exist, and the bytes, owner
// and mode of the watched files among them.
struct CrashState {
  std::set<std::string> names;
  std::set<std::string> dirs;
  std::map<std::string, std::string> watched;
  std::map<std::string, Meta> meta;
  bool Has(const std::string& name) const { return names.count(name) != 0; }
  // A watched file's bytes, and its owner and mode; nullopt when it is absent.
  std::optional<std::string> File(const std::string& name) const;
  std::optional<Meta> MetaOf(const std::string& name) const;
};

enum class Model { Weak, Ext4 };
const char* NameOf(Model m);  // "weak", "ext4"

struct Exploration {
  std::size_t crash_points = 0;  // after each op, and before the first
  std::size_t states = 0;        // states built and visited
  std::size_t distinct = 0;      // of them, different in names or watched bytes, owners and modes
  std::size_t capped_points = 0; // points where the cuts were left out to stay under the cap
};

// Builds every crash state under `model`: for each crash point (0 = before
// the first op, k = after op k), each prefix of the ordered operations that
// may have persisted, and for each file at a `watched` name each choice for
// its unflushed operations: a write lost, kept, kept in part (a beginning
// cut after 1 byte, half of it, or all but its last byte) or, where the
// model allows, its new length kept without its bytes; a truncate, owner or
// mode change lost or kept. Files at other names get their flushed data
// only. Where a point would build more than `cap` states, the parts and
// lengths are left out (a write lost or kept only) and the point counted as
// capped; beyond that, the first `cap` states are built.
Exploration Explore(const Snapshot& before, const std::vector<Op>& ops, const std::vector<std::string>& watched,
                    Model model, std::size_t cap,
                    const std::function<void(std::size_t point, const CrashState&)>& visit);

}  // namespace crash
