#pragma once
// The disk states a power cut could leave, built from the recorded file
// operations of a run under a weak persistence model, in the manner of
// ALICE (OSDI 2014):
//
// - data not yet flushed (write, truncate) may be lost, kept, or kept in
//   part, in any order between flushes; a write kept in part keeps a
//   beginning of its bytes, and a write lost in front of a kept one leaves
//   zeros where it would have been;
// - directory operations (create, rename, link, unlink, mkdir, rmdir)
//   persist in the order they were made: a crash keeps some prefix of
//   them, a rename whole or not at all;
// - nothing flushed is lost: fsync of a file keeps its data up to then,
//   fsync of a directory keeps every directory operation up to the last one
//   that changed it (and, since they persist in order, all before it). A
//   file's own fsync does not keep its name.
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

// One recorded call, paths relative to the recorded root ("LORD/LOGNOW.TXT").
struct Op {
  enum Kind { Open, Write, Truncate, Fsync, FsyncDir, Close, Rename, Exchange, Link, Unlink, Mkdir, Rmdir };
  Kind kind = Open;
  std::uint64_t inode = 0;
  bool created = false;  // Open: the call made the name
  bool is_dir = false;   // Open: a directory was opened
  bool unnamed = false;  // Open: a file without a name yet, made in the folder at `path`
  std::string path, path2;
  std::uint64_t offset = 0;  // Write: where; Truncate: the new length
  std::string bytes;         // Write
};

// The recorder's log; paths outside `root` are kept absolute.
std::vector<Op> ParseLog(const std::string& text, const std::filesystem::path& root);
bool IsDirectoryOp(const Op& op);
// One line for each op of a report, e.g. "write LORD/3RDPARTY.DAT at 154,
// 61 bytes", files named as they were called at that moment.
std::vector<std::string> DescribeAll(const std::vector<Op>& ops);

// The tree under the root before the run, taken as fully on the disk.
struct Snapshot {
  std::map<std::string, std::uint64_t> files;  // name -> inode
  std::map<std::uint64_t, std::string> data;   // inode -> bytes
  std::set<std::string> dirs;
};
Snapshot TakeSnapshot(const std::filesystem::path& root);

// A whole tree: every file by name with its bytes, every directory.
struct Disk {
  std::map<std::string, std::string> files;
  std::set<std::string> dirs;
  bool operator==(const Disk&) const = default;
};

// The disk as it is after the whole run, everything persisted.
Disk ReplayAll(const Snapshot& before, const std::vector<Op>& ops);
// The disk as read back from `root`.
Disk ReadDisk(const std::filesystem::path& root);

// One state a crash could leave: which names exist, and the bytes of the
// watched files among them.
struct CrashState {
  std::set<std::string> names;
  std::set<std::string> dirs;
  std::map<std::string, std::string> watched;
  bool Has(const std::string& name) const { return names.count(name) != 0; }
  // A watched file's bytes; nullopt when it is absent.
  std::optional<std::string> File(const std::string& name) const;
};

struct Exploration {
  std::size_t crash_points = 0;  // after each op, and before the first
  std::size_t states = 0;        // states built and visited
  std::size_t distinct = 0;      // of them, different in names or watched bytes
  std::size_t capped_points = 0; // points where the cuts were left out to stay under the cap
};

// Builds every crash state: for each crash point (0 = before the first op,
// k = after op k), each prefix of the directory operations that may have
// persisted, and for each file at a `watched` name each choice for its
// unflushed data: lost, kept, or kept in part (a beginning cut after 1
// byte, half of it, or all but its last byte). Files at other names get
// their flushed data only. Where a point would build more than `cap`
// states, the parts are left out (lost or kept only) and the point counted
// as capped; beyond that, the first `cap` states are built.
Exploration Explore(const Snapshot& before, const std::vector<Op>& ops, const std::vector<std::string>& watched,
                    std::size_t cap, const std::function<void(std::size_t point, const CrashState&)>& visit);

}  // namespace crash
