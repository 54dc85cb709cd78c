/*
 * Turns a log of file system calls into the disk states a crash could leave, and passes them to a
 * callback. ParseLog makes ops that name files by inode and paths relative to a root, and
 * TakeSnapshot records the tree they start from, so it has to run before the logged calls do.
 * Explore stops after each prefix of the ops, chooses how many directory operations survived, and
 * combines that with lost, partial or whole writes. ReplayAll applies the same ops with nothing
 * lost and returns the form ReadDisk gives for a real tree, so the two can be compared.
 */
#include "crash/crash_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace crash {

namespace {

// Keeps empty fields, so "a\t\tb" gives three and an empty line gives one; callers may therefore
// read the first field without a check.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    // On the last field tab is npos, and the huge count makes substr stop at the end of the line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Expects lower-case digits, two to a byte: "4a" becomes 4 * 16 + 10 = 74. An odd digit at the end
// is dropped.
std::string FromHex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return bytes;
}

// With root "/t", "/t/a/../b/" becomes "b" and "/t" itself becomes the empty string, which stands
// for the root from here on. A path outside the root comes back normalized but otherwise whole.
// The root is compared as given, so it must already be normalized and have no trailing slash.
std::string Relative(const std::string& path, const fs::path& root) {
  std::string p = fs::path(path).lexically_normal().generic_string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string r = root.generic_string();
  if (p == r) return "";
  // The slash test keeps "/tx/a" from counting as lying under "/t".
  if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') return p.substr(r.size() + 1);
  return p;
}

// A name without a slash lies directly in the root, so its parent is the empty string, the same
// form Relative gives the root.
std::string Parent(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A directory is not below itself, and "ab/c" is not below "a".
bool Below(const std::string& name, const std::string& dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/';
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Meta MetaOfPath(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("cannot look at " + p.string());
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits.
  return {static_cast<std::int64_t>(st.st_uid), static_cast<std::int64_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// The directories whose entries a directory operation changes.
std::vector<std::string> DirsChanged(const Op& op) {
  switch (op.kind) {
    case Op::Open:
    case Op::Unlink:
    case Op::Mkdir:
    case Op::Rmdir:
      return {Parent(op.path)};
    case Op::Link:
      return {Parent(op.path2)};
    case Op::Rename:
    case Op::Exchange:
      return {Parent(op.path), Parent(op.path2)};
    // Owner and mode changes land here even when they sit in the ordered stream, so a folder fsync
    // does not match them directly.
    default:
      return {};
  }
}

bool IsDataOp(const Op& op) { return op.kind == Op::Write || op.kind == Op::Truncate; }

// How much of a pending op persists, as Choices gives it: 0 lost; for a
// write the bytes kept, or kSizeOnly for its length without its bytes; 1
// for a truncate, owner or mode change kept.
constexpr std::size_t kSizeOnly = std::numeric_limits<std::size_t>::max();

// Expects keep to be a value from Choices or Whole: apart from kSizeOnly it may not exceed the
// number of bytes written, or the copy would read past them.
void ApplyData(std::string& data, const Op& op, std::size_t keep) {
  if (keep == 0) return;
  if (op.kind == Op::Truncate) {
    // For a truncate, offset holds the new length, which may cut the file or extend it with zeros.
    data.resize(op.offset, '\0');
    return;
  }
  const std::size_t end = op.offset + op.bytes.size();
  // The length grows but the bytes do not arrive: 4 bytes at offset 10 of an 8-byte file leave 14
  // bytes, with zeros from 8 on. Existing bytes stay as they were.
  if (keep == kSizeOnly) {
    if (data.size() < end) data.resize(end, '\0');
    return;
  }
  // Grows the file just to the part that was kept, filling a gap before the offset with zeros; a
  // write inside the file does not shorten it.
  if (data.size() < op.offset + keep) data.resize(op.offset + keep, '\0');
  std::copy(op.bytes.begin(), op.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
            data.begin() + static_cast<std::ptrdiff_t>(op.offset));
}

void ApplyMeta(Meta& meta, const Op& op) {
  if (op.kind == Op::Chmod) meta.mode = op.mode;
  if (op.kind != Op::Chown) return;
  // A negative id means that half of the owner stays unchanged, as with chown's -1.
  if (op.uid >= 0) meta.uid = op.uid;
  if (op.gid >= 0) meta.gid = op.gid;
}

// The first choice is 0, so Explore's first combination is the one where the pending ops are lost.
// A 10-byte write with parts gives 0, 10, 1, 5 and 9.
std::vector<std::size_t> Choices(const Op& op, bool with_parts, bool size_only) {
  if (op.kind != Op::Write) return {0, 1};
  const std::size_t n = op.bytes.size();
  std::vector<std::size_t> c = {0, n};
  if (with_parts) {
    // Short writes make these cuts collide or leave the range: for 2 bytes all three are 1, for 1
    // byte none is usable, and for 0 bytes n - 1 wraps around to a huge value. The test below
    // filters these out.
    for (std::size_t cut : {std::size_t{1}, n / 2, n - 1})
      if (cut > 0 && cut < n && std::find(c.begin(), c.end(), cut) == c.end()) c.push_back(cut);
    if (size_only) c.push_back(kSizeOnly);
  }
  return c;
}

// The keep value that makes ApplyData apply an op in full.
std::size_t Whole(const Op& op) { return op.kind == Op::Write ? op.bytes.size() : 1; }

// A file created during the run is not in the snapshot and starts empty.
std::string BaseData(const Snapshot& before, std::uint64_t inode) {
  auto it = before.data.find(inode);
  return it == before.data.end() ? std::string() : it->second;
}

// The owner and mode a file starts with: the snapshot's, or those its
// creation gave it.
std::map<std::uint64_t, Meta> FirstMeta(const Snapshot& before, const std::vector<Op>& ops) {
  std::map<std::uint64_t, Meta> first = before.meta;
  for (const Op& op : ops)
    if (op.kind == Op::Open && (op.created || op.unnamed) && !first.count(op.inode))
      first[op.inode] = Meta{op.uid, op.gid, op.mode};
  return first;
}

}  // namespace

void Names::Apply(const Op& op) {
  switch (op.kind) {
    case Op::Open:
      // Opening an existing file leaves the tree alone, and an unnamed file gets its name later
      // through a link.
      if (op.created) files[op.path] = op.inode;
      break;
    case Op::Link:
      files[op.path2] = op.inode;
      break;
    case Op::Unlink:
      files.erase(op.path);
      break;
    case Op::Mkdir:
      dirs.insert(op.path);
      break;
    case Op::Rmdir:
      dirs.erase(op.path);
      break;
    case Op::Rename:
      Move(op.path, op.path2);
      break;
    case Op::Exchange: {
      // Move replaces a file at its target, so swapping directly would lose one side. The first
      // entry is parked under a name with a control character, which keeps it apart from ordinary
      // names.
      const std::string aside = op.path + "\x01exchange";
      Move(op.path, aside);
      Move(op.path2, op.path);
      Move(aside, op.path2);
      break;
    }
    default:
      break;
  }
}

void Names::Move(const std::string& from, const std::string& to) {
  // The inode is copied before the erase, so renaming a file onto itself keeps it, and a file
  // already at the target loses that name.
  if (auto it = files.find(from); it != files.end()) {
    const std::uint64_t inode = it->second;
    files.erase(it);
    files[to] = inode;
    return;
  }
  // A source that is neither a file nor a directory in the tree changes nothing.
  if (dirs.count(from) == 0) return;
  // Moved entries are collected apart and inserted after the loops, so that a loop does not meet
  // an entry it has just moved. Going from "a" to "b", "a/x" becomes "b" plus "/x".
  std::map<std::string, std::uint64_t> moved_files;
  for (auto it = files.begin(); it != files.end();) {
    if (Below(it->first, from)) {
      moved_files[to + it->first.substr(from.size())] = it->second;
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  std::set<std::string> moved_dirs = {to};
  for (auto it = dirs.begin(); it != dirs.end();) {
    if (*it == from || Below(*it, from)) {
      if (*it != from) moved_dirs.insert(to + it->substr(from.size()));
      it = dirs.erase(it);
    } else {
      ++it;
    }
  }
  files.insert(moved_files.begin(), moved_files.end());
  dirs.insert(moved_dirs.begin(), moved_dirs.end());
}

// Separates ops that change the name tree from those that touch a file's contents, owner or mode;
// Explore keeps the former in order.
bool IsDirectoryOp(const Op& op) {
  switch (op.kind) {
    case Op::Open:
      return op.created;
    case Op::Rename:
    case Op::Exchange:
    case Op::Link:
    case Op::Unlink:
    case Op::Mkdir:
    case Op::Rmdir:
      return true;
    default:
      return false;
  }
}

std::string NameBelow(const std::string& path, const fs::path& root) { return Relative(path, root); }

bool IsOwnerOrModeOp(const Op& op) { return op.kind == Op::Chown || op.kind == Op::Chmod; }

const char* NameOf(Model m) { return m == Model::Weak ? "weak" : "ext4"; }

// Gives text such as "1000:1000 0644". The buffer suffices for modes masked to four octal digits,
// as MetaOfPath produces them.
std::string Show(const Meta& m) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(m.mode));
  return std::to_string(m.uid) + ":" + std::to_string(m.gid) + " " + mode;
}

// Lines are tab-separated with the call's name first. Unknown calls and lines with too few fields
// throw, as do number fields that do not parse; empty lines are skipped.
std::vector<Op> ParseLog(const std::string& text, const fs::path& root) {
  std::vector<Op> ops;
  // A created file is a new identity even where the host reuses the number
  // of an inode that went away during the run.
  std::map<std::uint64_t, std::uint64_t> identity;
  // Fresh identities start at 2^62 and rely on real inode numbers staying below that, since both
  // share one number space.
  std::uint64_t next_fresh = std::uint64_t{1} << 62;
  // Looks the number up at the time of the line, so later calls on a reused inode reach the newest
  // file. If inode 42 is created twice, the first file is 2^62 and the second 2^62 + 1.
  auto current = [&](const std::string& field) {
    const std::uint64_t inode = std::stoull(field);
    auto it = identity.find(inode);
    return it == identity.end() ? inode : it->second;
  };
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    const std::vector<std::string> f = SplitTabs(line);
    auto need = [&](std::size_t n) {
      if (f.size() < n) throw std::runtime_error("short line in the record: " + line);
    };
    Op op;
    const std::string& what = f[0];
    if (what == "open") {
      need(6);
      op.kind = Op::Open;
      op.is_dir = f[2] == "dir";
      op.created = f[3] == "1";
      op.unnamed = f[4].find("tmpfile") != std::string::npos;
      op.path = Relative(f[5], root);
      const std::uint64_t inode = std::stoull(f[1]);
      // Must come before the lookup below, or the new file would take over the identity of the one
      // that had this number earlier.
      if (op.created) identity[inode] = next_fresh++;
      op.inode = current(f[1]);
    } else if (what == "write") {
      need(4);
      op.kind = Op::Write;
      op.inode = current(f[1]);
      op.offset = std::stoull(f[2]);
      op.bytes = FromHex(f[3]);
    } else if (what == "truncate") {
      need(3);
      op.kind = Op::Truncate;
      op.inode = current(f[1]);
      op.offset = std::stoull(f[2]);
    } else if (what == "fsync" || what == "fdatasync" || what == "close") {
      need(2);
      // Both sync calls become one kind; data_only tells Explore whether the owner and mode are
      // flushed as well.
      op.kind = what == "close" ? Op::Close : Op::Fsync;
      op.data_only = what == "fdatasync";
      op.inode = current(f[1]);
    } else if (what == "fsyncdir") {
      need(2);
      op.kind = Op::FsyncDir;
      op.path = Relative(f[1], root);
    } else if (what == "sync") {
      op.kind = Op::Sync;
    } else if (what == "chown") {
      need(4);
      op.kind = Op::Chown;
      op.inode = current(f[1]);
      op.uid = std::stoll(f[2]);
      op.gid = std::stoll(f[3]);
    } else if (what == "chmod") {
      need(3);
      op.kind = Op::Chmod;
      op.inode = current(f[1]);
      // The mode is written in octal, so "644" is stored as 420.
      op.mode = static_cast<std::uint32_t>(std::stoul(f[2], nullptr, 8));
    } else if (what == "rename" || what == "exchange") {
      need(3);
      op.kind = what == "rename" ? Op::Rename : Op::Exchange;
      op.path = Relative(f[1], root);
      op.path2 = Relative(f[2], root);
    } else if (what == "link") {
      need(3);
      op.kind = Op::Link;
      op.inode = current(f[1]);
      op.path2 = Relative(f[2], root);
    } else if (what == "unlink" || what == "mkdir" || what == "rmdir") {
      need(2);
      op.kind = what == "unlink" ? Op::Unlink : what == "mkdir" ? Op::Mkdir : Op::Rmdir;
      op.path = Relative(f[1], root);
    } else {
      throw std::runtime_error("unknown call in the record: " + line);
    }
    ops.push_back(op);
  }
  return ops;
}

namespace {

// Finds a file's name through its inode, because writes and syncs carry no path. The caller keeps
// names up to date; an inode that was not opened in the log shows as its number.
std::string Describe(const Op& op, const std::map<std::uint64_t, std::string>& names) {
  auto shown = [](const std::string& path) { return path.empty() ? std::string("(root)") : path; };
  auto name = [&]() {
    auto it = names.find(op.inode);
    return it == names.end() ? std::string("inode ") + std::to_string(op.inode) : shown(it->second);
  };
  switch (op.kind) {
    case Op::Open:
      if (op.unnamed) return "open an unnamed file in " + shown(op.path);
      return std::string(op.created ? "create " : "open ") + shown(op.path);
    case Op::Write:
      return "write " + name() + " at " + std::to_string(op.offset) + ", " + std::to_string(op.bytes.size()) +
             " bytes";
    case Op::Truncate:
      return "truncate " + name() + " to " + std::to_string(op.offset);
    case Op::Fsync:
      return (op.data_only ? "fdatasync " : "fsync ") + name();
    case Op::FsyncDir:
      return "fsync of the folder " + shown(op.path);
    case Op::Sync:
      return "sync of everything";
    case Op::Close:
      return "close " + name();
    case Op::Chown:
      return "chown " + name() + " to " + std::to_string(op.uid) + ":" + std::to_string(op.gid);
    case Op::Chmod: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(op.mode));
      return "chmod " + name() + " to " + mode;
    }
    case Op::Rename:
      return "rename " + op.path + " to " + op.path2;
    case Op::Exchange:
      return "exchange " + op.path + " and " + op.path2;
    case Op::Link:
      return "link " + name() + " as " + op.path2;
    case Op::Unlink:
      return "unlink " + op.path;
    case Op::Mkdir:
      return "mkdir " + op.path;
    case Op::Rmdir:
      return "rmdir " + op.path;
  }
  return "?";
}

}  // namespace

std::vector<std::string> DescribeAll(const std::vector<Op>& ops) {
  std::map<std::uint64_t, std::string> names;
  std::vector<std::string> lines;
  for (const Op& op : ops) {
    // The name is entered before the line is made, so an open is known to the ops that follow it.
    if (op.kind == Op::Open)
      names[op.inode] = op.unnamed ? "an unnamed file in " + (op.path.empty() ? "(root)" : op.path) : op.path;
    lines.push_back(Describe(op, names));
    // Done after the line is made, so a link of an unnamed file still shows where it came from,
    // and later lines show its new name.
    if (op.kind == Op::Link) names[op.inode] = op.path2;
    if (op.kind == Op::Rename) {
      for (auto& [inode, name] : names)
        if (name == op.path) name = op.path2;
    }
  }
  return lines;
}

// The root itself is not listed. Contents and owner are stored by inode, so two hard links share
// one entry and a write through either name shows in both.
Snapshot TakeSnapshot(const fs::path& root) {
  Snapshot s;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      s.dirs.insert(name);
    } else if (e.is_regular_file()) {
      struct stat st {};
      if (::stat(e.path().c_str(), &st) != 0) throw std::runtime_error("cannot look at " + e.path().string());
      const auto inode = static_cast<std::uint64_t>(st.st_ino);
      s.files[name] = inode;
      s.data[inode] = ReadAll(e.path());
      s.meta[inode] = MetaOfPath(e.path());
    }
  }
  return s;
}

// Keyed by name instead of inode, because inode numbers on a real disk need not match the
// identities used in the ops.
Disk ReadDisk(const fs::path& root) {
  Disk d;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      d.dirs.insert(name);
    } else if (e.is_regular_file()) {
      d.files[name] = ReadAll(e.path());
      d.meta[name] = MetaOfPath(e.path());
    }
  }
  return d;
}

Disk ReplayAll(const Snapshot& before, const std::vector<Op>& ops) {
  Names tree{before.files, before.dirs};
  std::map<std::uint64_t, std::string> data = before.data;
  std::map<std::uint64_t, Meta> meta = FirstMeta(before, ops);
  for (const Op& op : ops) {
    tree.Apply(op);
    // For a file created in the run, the lookup adds an empty entry that the write then fills.
    if (IsDataOp(op)) ApplyData(data[op.inode], op, Whole(op));
    if (IsOwnerOrModeOp(op)) ApplyMeta(meta[op.inode], op);
  }
  Disk d;
  d.dirs = tree.dirs;
  for (const auto& [name, inode] : tree.files) {
    d.files[name] = data[inode];
    d.meta[name] = meta[inode];
  }
  return d;
}

// Gives nothing both for a name that was not watched and for a watched file that is absent in this
// state; an empty file gives an empty string.
std::optional<std::string> CrashState::File(const std::string& name) const {
  auto it = watched.find(name);
  if (it == watched.end()) return std::nullopt;
  return it->second;
}

std::optional<Meta> CrashState::MetaOf(const std::string& name) const {
  auto it = meta.find(name);
  if (it == meta.end()) return std::nullopt;
  return it->second;
}

// Calls visit for each state built, repeats included, with the number of ops that had run before
// the crash. The cap limits the states for one crash point and one kept prefix, not for the whole
// run.
Exploration Explore(const Snapshot& before, const std::vector<Op>& ops, const std::vector<std::string>& watched,
                    Model model, std::size_t cap, const std::function<void(std::size_t, const CrashState&)>& visit) {
  const bool ext4 = model == Model::Ext4;
  // Under the journal, owner and mode changes take their place among the
  // directory operations; under the weak model they wait for a flush.
  auto ordered = [&](const Op& op) { return IsDirectoryOp(op) || (ext4 && IsOwnerOrModeOp(op)); };
  auto unordered = [&](const Op& op) { return IsDataOp(op) || (!ext4 && IsOwnerOrModeOp(op)); };

  // Which writes make their file longer, in the order of the run.
  std::vector<bool> lengthens(ops.size(), false);
  {
    std::map<std::uint64_t, std::size_t> size;
    for (const auto& [inode, bytes] : before.data) size[inode] = bytes.size();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      const Op& op = ops[i];
      if (op.kind == Op::Truncate) size[op.inode] = op.offset;
      if (op.kind != Op::Write) continue;
      const std::size_t end = op.offset + op.bytes.size();
      // Sizes are followed as if nothing were lost. In an 8-byte file, 4 bytes at offset 6 end at
      // 10 and lengthen it; a later write ending at 10 does not.
      lengthens[i] = end > size[op.inode];
      size[op.inode] = std::max(size[op.inode], end);
    }
  }
  const std::map<std::uint64_t, Meta> first_meta = FirstMeta(before, ops);

  Exploration x;
  std::set<std::string> seen;
  // Ordered ops survive as a prefix of this list: if one is on the disk, so are those before it.
  std::vector<std::size_t> stream;   // indices into ops of the ordered ones
  std::size_t durable_stream = 0;    // how many of them are surely on the disk
  std::size_t synced_upto = 0;       // every op before this index is on the disk
  std::map<std::uint64_t, std::size_t> data_upto, meta_upto;  // inode -> its ops before this index are on the disk

  // The crash falls after point ops, so 0 is before the first and ops.size() is after the last.
  for (std::size_t point = 0; point <= ops.size(); ++point) {
    if (point > 0) {
      const Op& last = ops[point - 1];
      if (ordered(last)) stream.push_back(point - 1);
      if (last.kind == Op::Sync) {
        synced_upto = point - 1;
        durable_stream = stream.size();
      }
      if (last.kind == Op::Fsync) {
        data_upto[last.inode] = point - 1;
        if (!last.data_only) {
          meta_upto[last.inode] = point - 1;
          // Under the journal, flushing the file's latest owner or mode change also makes the
          // stream before it durable. With create a, chmod a, rename b in the stream, fsync of a
          // gives 2, and the rename stays open. The search ends at durable_stream, so the mark
          // does not move back.
          for (std::size_t i = stream.size(); ext4 && i > durable_stream; --i) {
            const Op& o = ops[stream[i - 1]];
            if (IsOwnerOrModeOp(o) && o.inode == last.inode) {
              durable_stream = i;
              break;
            }
          }
        }
      }
      if (last.kind == Op::FsyncDir) {
        // The latest change to this folder becomes durable together with what precedes it, even in
        // other folders. With changes in d, e, d, an fsync of e gives 2.
        for (std::size_t i = stream.size(); i > durable_stream; --i) {
          const std::vector<std::string> changed = DirsChanged(ops[stream[i - 1]]);
          if (std::find(changed.begin(), changed.end(), last.path) != changed.end()) {
            durable_stream = i;
            break;
          }
        }
      }
    }
    ++x.crash_points;

    // Tries each prefix length from the surely durable part up to the full stream, rebuilding the
    // tree from the snapshot.
    for (std::size_t kept = durable_stream; kept <= stream.size(); ++kept) {
      Names tree{before.files, before.dirs};
      std::map<std::uint64_t, Meta> meta = first_meta;
      std::map<std::uint64_t, std::size_t> carried_upto;  // inode -> its data before this index came with a rename
      for (std::size_t i = 0; i < kept; ++i) {
        const Op& op = ops[stream[i]];
        if (IsOwnerOrModeOp(op)) {
          ApplyMeta(meta[op.inode], op);
          continue;
        }
        // A rename over an existing file brings along the data written before it. Both names are
        // checked before the tree applies the rename, since the source is gone afterwards. If a
        // write is op 1 and the rename op 2, that write is durable in states that keep the rename.
        if (ext4 && op.kind == Op::Rename && tree.files.count(op.path) && tree.files.count(op.path2))
          carried_upto[tree.files.at(op.path)] = stream[i];
        tree.Apply(op);
      }

      // The files at watched names: what is surely on the disk, and what is pending.
      struct Pending {
        std::uint64_t inode;
        std::size_t op;
      };
      std::map<std::uint64_t, std::string> flushed;
      std::vector<Pending> pending;
      for (const std::string& name : watched) {
        auto at = tree.files.find(name);
        // Two watched names may share an inode; handling it twice would list its pending ops
        // twice.
        if (at == tree.files.end() || flushed.count(at->second)) continue;
        const std::uint64_t inode = at->second;
        std::string data = BaseData(before, inode);
        auto upto = [&](const std::map<std::uint64_t, std::size_t>& m) {
          auto it = m.find(inode);
          return std::max(synced_upto, it == m.end() ? std::size_t{0} : it->second);
        };
        const std::size_t data_durable = std::max(upto(data_upto), upto(carried_upto));
        const std::size_t meta_durable = upto(meta_upto);
        for (std::size_t i = 0; i < point; ++i) {
          const Op& op = ops[i];
          if (op.inode != inode || !unordered(op)) continue;
          // Data and metadata have separate limits, as fdatasync flushes just the data. Within
          // either kind the durable ops come before the pending ones, so applying the durable ones
          // first keeps their order.
          const bool durable = IsDataOp(op) ? i < data_durable : i < meta_durable;
          if (!durable) {
            pending.push_back({inode, i});
          } else if (IsDataOp(op)) {
            ApplyData(data, op, Whole(op));
          } else {
            ApplyMeta(meta[inode], op);
          }
        }
        flushed[inode] = data;
      }

      // Every combination of the pending ops' choices, in order of the ops.
      auto choices_of = [&](const Pending& p, bool parts) {
        return Choices(ops[p.op], parts, !ext4 && lengthens[p.op]);
      };
      auto count_states = [&](bool parts) {
        std::size_t n = 1;
        for (const Pending& p : pending) {
          n *= choices_of(p, parts).size();
          // Stopping as soon as the product passes the cap keeps it from growing without bound.
          // Three 10-byte writes with five choices each would give 125.
          if (n > cap) return cap + 1;
        }
        return n;
      };
      bool with_parts = true;
      // Over the cap, partial writes are given up so that lost and whole combinations come first.
      // This is counted for each kept prefix, so one crash point can add several.
      if (count_states(true) > cap) {
        with_parts = false;
        ++x.capped_points;
      }
      std::vector<std::vector<std::size_t>> choices;
      for (const Pending& p : pending) choices.push_back(choices_of(p, with_parts));
      std::vector<std::size_t> pick(pending.size(), 0);
      // Whole and lost choices alone may still exceed the cap; the combinations beyond it are then
      // not visited.
      for (std::size_t built = 0; built < cap; ++built) {
        std::map<std::uint64_t, std::string> data = flushed;
        std::map<std::uint64_t, Meta> state_meta = meta;
        for (std::size_t i = 0; i < pending.size(); ++i) {
          const Op& op = ops[pending[i].op];
          const std::size_t keep = choices[i][pick[i]];
          // Pending ops go on top of the flushed contents in run order, so a later write covers an
          // earlier one where they overlap.
          if (IsDataOp(op)) ApplyData(data[pending[i].inode], op, keep);
          else if (keep != 0) ApplyMeta(state_meta[pending[i].inode], op);
        }

        CrashState state;
        state.dirs = tree.dirs;
        for (const auto& [name, inode] : tree.files) state.names.insert(name);
        for (const std::string& name : watched) {
          auto at = tree.files.find(name);
          if (at == tree.files.end()) continue;
          state.watched[name] = data[at->second];
          state.meta[name] = state_meta[at->second];
        }
        // The key holds the names, folders and watched contents. Folders end in a slash to differ
        // from files, and the length before the bytes keeps one file's contents from running into
        // the next entry.
        std::string key;
        for (const std::string& n : state.names) key += n + '\n';
        for (const std::string& d : state.dirs) key += d + "/\n";
        for (const auto& [name, bytes] : state.watched)
          key += name + '=' + Show(state.meta[name]) + ' ' + std::to_string(bytes.size()) + ':' + bytes;
        if (seen.insert(key).second) ++x.distinct;
        ++x.states;
        visit(point, state);

        // The next combination, the last op's choice turning fastest.
        std::size_t i = pick.size();
        while (i > 0 && ++pick[i - 1] == choices[i - 1].size()) pick[--i] = 0;
        if (i == 0) break;
      }
    }
  }
  return x;
}

}  // namespace crash
