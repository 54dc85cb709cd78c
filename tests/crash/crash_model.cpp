#include "crash/crash_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace crash {

namespace {

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::string FromHex(const std::string& hex) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  return bytes;
}

// `path` relative to `root`, as "LORD/KELMOOR" ("" for the root itself).
std::string Relative(const std::string& path, const fs::path& root) {
  std::string p = fs::path(path).lexically_normal().generic_string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string r = root.generic_string();
  if (p == r) return "";
  if (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/') return p.substr(r.size() + 1);
  return p;
}

std::string Parent(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

bool Below(const std::string& name, const std::string& dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 && name[dir.size()] == '/';
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names and directories, as directory operations leave them.
struct Tree {
  std::map<std::string, std::uint64_t> files;
  std::set<std::string> dirs;

  void Apply(const Op& op) {
    switch (op.kind) {
      case Op::Open:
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

  // A file, or a directory with everything below it, to a new name.
  void Move(const std::string& from, const std::string& to) {
    if (auto it = files.find(from); it != files.end()) {
      const std::uint64_t inode = it->second;
      files.erase(it);
      files[to] = inode;
      return;
    }
    if (dirs.count(from) == 0) return;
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
};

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
    default:
      return {};
  }
}

// `keep` as Choices gives it: 0 lost, else the bytes of a write that persist
// (any non-zero keeps a truncate).
void ApplyData(std::string& data, const Op& op, std::size_t keep) {
  if (keep == 0) return;
  if (op.kind == Op::Truncate) {
    data.resize(op.offset, '\0');
    return;
  }
  if (data.size() < op.offset) data.resize(op.offset, '\0');
  const std::size_t end = op.offset + keep;
  if (data.size() < end) data.resize(end, '\0');
  std::copy(op.bytes.begin(), op.bytes.begin() + static_cast<std::ptrdiff_t>(keep),
            data.begin() + static_cast<std::ptrdiff_t>(op.offset));
}

// How much of a pending data op persists: 0 lost, otherwise the bytes kept
// (a truncate is lost or kept whole, as 0 or 1).
std::vector<std::size_t> Choices(const Op& op, bool with_parts) {
  if (op.kind == Op::Truncate) return {0, 1};
  const std::size_t n = op.bytes.size();
  std::vector<std::size_t> c = {0, n};
  if (with_parts) {
    for (std::size_t cut : {std::size_t{1}, n / 2, n - 1})
      if (cut > 0 && cut < n && std::find(c.begin(), c.end(), cut) == c.end()) c.push_back(cut);
  }
  return c;
}

std::size_t Whole(const Op& op) { return op.kind == Op::Truncate ? 1 : op.bytes.size(); }

std::string BaseData(const Snapshot& before, std::uint64_t inode) {
  auto it = before.data.find(inode);
  return it == before.data.end() ? std::string() : it->second;
}

}  // namespace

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

std::vector<Op> ParseLog(const std::string& text, const fs::path& root) {
  std::vector<Op> ops;
  // A created file is a new identity even where the host reuses the number
  // of an inode that went away during the run.
  std::map<std::uint64_t, std::uint64_t> identity;
  std::uint64_t next_fresh = std::uint64_t{1} << 62;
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
    } else if (what == "fsync" || what == "close") {
      need(2);
      op.kind = what == "fsync" ? Op::Fsync : Op::Close;
      op.inode = current(f[1]);
    } else if (what == "fsyncdir") {
      need(2);
      op.kind = Op::FsyncDir;
      op.path = Relative(f[1], root);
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
      return "fsync " + name();
    case Op::FsyncDir:
      return "fsync of the folder " + shown(op.path);
    case Op::Close:
      return "close " + name();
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
    if (op.kind == Op::Open)
      names[op.inode] = op.unnamed ? "an unnamed file in " + (op.path.empty() ? "(root)" : op.path) : op.path;
    lines.push_back(Describe(op, names));
    if (op.kind == Op::Link) names[op.inode] = op.path2;
    if (op.kind == Op::Rename) {
      for (auto& [inode, name] : names)
        if (name == op.path) name = op.path2;
    }
  }
  return lines;
}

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
    }
  }
  return s;
}

Disk ReadDisk(const fs::path& root) {
  Disk d;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) d.dirs.insert(name);
    else if (e.is_regular_file()) d.files[name] = ReadAll(e.path());
  }
  return d;
}

Disk ReplayAll(const Snapshot& before, const std::vector<Op>& ops) {
  Tree tree{before.files, before.dirs};
  std::map<std::uint64_t, std::string> data = before.data;
  for (const Op& op : ops) {
    tree.Apply(op);
    if (op.kind == Op::Write || op.kind == Op::Truncate) ApplyData(data[op.inode], op, Whole(op));
  }
  Disk d;
  d.dirs = tree.dirs;
  for (const auto& [name, inode] : tree.files) d.files[name] = data[inode];
  return d;
}

std::optional<std::string> CrashState::File(const std::string& name) const {
  auto it = watched.find(name);
  if (it == watched.end()) return std::nullopt;
  return it->second;
}

Exploration Explore(const Snapshot& before, const std::vector<Op>& ops, const std::vector<std::string>& watched,
                    std::size_t cap, const std::function<void(std::size_t, const CrashState&)>& visit) {
  Exploration x;
  std::set<std::string> seen;
  std::vector<std::size_t> dir_ops;  // indices into ops
  std::size_t durable_dir_ops = 0;   // how many of dir_ops are surely on the disk
  std::map<std::uint64_t, std::size_t> flushed_upto;  // inode -> data ops before this index are on the disk

  for (std::size_t point = 0; point <= ops.size(); ++point) {
    if (point > 0) {
      const Op& last = ops[point - 1];
      if (IsDirectoryOp(last)) dir_ops.push_back(point - 1);
      if (last.kind == Op::Fsync) flushed_upto[last.inode] = point - 1;
      if (last.kind == Op::FsyncDir) {
        for (std::size_t i = dir_ops.size(); i > durable_dir_ops; --i) {
          const std::vector<std::string> changed = DirsChanged(ops[dir_ops[i - 1]]);
          if (std::find(changed.begin(), changed.end(), last.path) != changed.end()) {
            durable_dir_ops = i;
            break;
          }
        }
      }
    }
    ++x.crash_points;

    for (std::size_t kept_dir_ops = durable_dir_ops; kept_dir_ops <= dir_ops.size(); ++kept_dir_ops) {
      Tree tree{before.files, before.dirs};
      for (std::size_t i = 0; i < kept_dir_ops; ++i) tree.Apply(ops[dir_ops[i]]);

      // The files at watched names: their flushed bytes, and what is pending.
      struct Pending {
        std::uint64_t inode;
        std::size_t op;
      };
      std::map<std::uint64_t, std::string> flushed;
      std::vector<Pending> pending;
      for (const std::string& name : watched) {
        auto at = tree.files.find(name);
        if (at == tree.files.end() || flushed.count(at->second)) continue;
        const std::uint64_t inode = at->second;
        std::string data = BaseData(before, inode);
        auto upto = flushed_upto.find(inode);
        for (std::size_t i = 0; i < point; ++i) {
          const Op& op = ops[i];
          if (op.inode != inode || (op.kind != Op::Write && op.kind != Op::Truncate)) continue;
          if (upto != flushed_upto.end() && i < upto->second) ApplyData(data, op, Whole(op));
          else pending.push_back({inode, i});
        }
        flushed[inode] = data;
      }

      // Every combination of the pending ops' choices, in order of the ops.
      bool with_parts = true;
      auto count_states = [&](bool parts) {
        std::size_t n = 1;
        for (const Pending& p : pending) {
          n *= Choices(ops[p.op], parts).size();
          if (n > cap) return cap + 1;
        }
        return n;
      };
      if (count_states(true) > cap) {
        with_parts = false;
        ++x.capped_points;
      }
      std::vector<std::vector<std::size_t>> choices;
      for (const Pending& p : pending) choices.push_back(Choices(ops[p.op], with_parts));
      std::vector<std::size_t> pick(pending.size(), 0);
      for (std::size_t built = 0; built < cap; ++built) {
        std::map<std::uint64_t, std::string> data = flushed;
        for (std::size_t i = 0; i < pending.size(); ++i)
          ApplyData(data[pending[i].inode], ops[pending[i].op], choices[i][pick[i]]);

        CrashState state;
        state.dirs = tree.dirs;
        for (const auto& [name, inode] : tree.files) state.names.insert(name);
        for (const std::string& name : watched) {
          auto at = tree.files.find(name);
          if (at != tree.files.end()) state.watched[name] = data[at->second];
        }
        std::string key;
        for (const std::string& n : state.names) key += n + '\n';
        for (const std::string& d : state.dirs) key += d + "/\n";
        for (const auto& [name, bytes] : state.watched) key += name + '=' + std::to_string(bytes.size()) + ':' + bytes;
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
