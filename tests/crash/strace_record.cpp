/*
 * Turns the text log of an strace run into an ordered list of file operations, together with the
 * text the program wrote to its terminal. StraceWords gives the command that produces a log in the
 * form the parser needs, and ParseStrace feeds that log line by line to a Parser. Each line is
 * joined with its other half if strace split it, broken into name, arguments and result, and then
 * turned into operations by Handle. The parser keeps descriptor tables, current folders, names and
 * file sizes up to date as it goes, so the lines must come in log order. Input it cannot follow
 * faithfully mostly ends in a runtime_error instead of a guessed record.
 */
#include "crash/strace_record.h"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace crash {

const char* const kStrace = "/usr/bin/strace";

namespace {

#ifndef RENAME_EXCHANGE
constexpr long RENAME_EXCHANGE = 1 << 1;
#endif

// Every call that can change what a crash leaves, those that move a file
// position, those that copy or close descriptors, and those that start a
// process or change its folder. A name unknown to the machine's strace
// ('?') is left out.
const char* const kTraced =
    "?open,openat,?openat2,?creat,close,?close_range,dup,?dup2,dup3,fcntl,?fcntl64,"
    "read,readv,lseek,?_llseek,write,writev,pwrite64,pwritev,?pwritev2,"
    "ftruncate,?ftruncate64,truncate,?truncate64,fsync,fdatasync,syncfs,sync,?sync_file_range,?sync_file_range2,"
    "?rename,renameat,?renameat2,?link,linkat,?unlink,unlinkat,?rmdir,?mkdir,mkdirat,"
    "fchown,?fchown32,fchownat,?chown,?chown32,?lchown,?lchown32,fchmod,fchmodat,?fchmodat2,?chmod,"
    "chdir,fchdir,clone,?clone3,?fork,?vfork,copy_file_range,sendfile,?sendfile64,fallocate,splice";

// ---- one call of the log ----

struct Call {
  // Stays 0 for a line without a process number, so all such lines share one descriptor table.
  int pid = 0;
  std::string name;
  std::vector<std::string> args;  // as shown, split at the top level
  std::string result;             // what follows " = "
};

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

// A call's name, arguments and result; nullopt for a line that is no call.
std::optional<Call> SplitCall(int pid, const std::string& text) {
  const std::size_t open = text.find('(');
  // A bracket at the very start has no call name before it.
  if (open == std::string::npos || open == 0) return std::nullopt;
  Call c;
  c.pid = pid;
  c.name = text.substr(0, open);
  // Commas split arguments only outside brackets and quotes: writev(3</a>, [{iov_base="\x77",
  // iov_len=1}], 1) gives three arguments, the structure staying whole.
  int depth = 0;
  bool quoted = false;
  std::string arg;
  std::size_t i = open + 1;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (quoted) {
      arg += ch;
      // The character after a backslash is taken along unread, so an escaped quote does not end
      // the string.
      if (ch == '\\' && i + 1 < text.size()) arg += text[++i];
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') quoted = true;
    if (ch == '(' || ch == '[' || ch == '{' || ch == '<') ++depth;
    if (ch == ')' || ch == ']' || ch == '}' || ch == '>') {
      // At depth 0 this bracket closes the argument list; i stays on it for the search for the
      // result.
      if (depth == 0 && ch == ')') break;
      --depth;
    }
    if (ch == ',' && depth == 0) {
      c.args.push_back(Trim(arg));
      arg.clear();
      continue;
    }
    arg += ch;
  }
  if (i == text.size()) return std::nullopt;
  // A call without arguments, such as sync(), keeps an empty list instead of one empty argument.
  if (!Trim(arg).empty() || !c.args.empty()) c.args.push_back(Trim(arg));
  // The search starts at the closing bracket, so an " = " inside an argument is not taken for the
  // result.
  const std::size_t eq = text.find(" = ", i);
  if (eq == std::string::npos) return std::nullopt;
  c.result = Trim(text.substr(eq + 3));
  return c;
}

// A quoted argument's bytes; `cut` tells whether strace left some out.
std::string Unquote(const std::string& arg, bool* cut = nullptr) {
  std::string out;
  std::size_t i = arg.find('"');
  if (i == std::string::npos) throw std::runtime_error("no string where one was expected: " + arg);
  for (++i; i < arg.size() && arg[i] != '"'; ++i) {
    if (arg[i] != '\\' || i + 1 == arg.size()) {
      out += arg[i];
      continue;
    }
    const char e = arg[++i];
    // Two hex digits follow, the form -xx gives: \x2f becomes '/'.
    if (e == 'x' && i + 2 < arg.size()) {
      out += static_cast<char>(std::stoi(arg.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (e >= '0' && e <= '7') {
      // Up to three octal digits: \101 is 1*64 + 0*8 + 1 = 65, the letter A.
      std::size_t n = 0;
      int v = 0;
      while (n < 3 && i < arg.size() && arg[i] >= '0' && arg[i] <= '7') v = v * 8 + (arg[i++] - '0'), ++n;
      // The loop stopped one past the last digit, and the for loop will step forward again.
      --i;
      out += static_cast<char>(v);
    } else {
      // The two strings run in parallel; an escape found in neither stands for the character
      // itself.
      const std::string from = "ntrvf\\\"", to = "\n\t\r\v\f\\\"";
      const std::size_t k = from.find(e);
      out += k == std::string::npos ? e : to[k];
    }
  }
  // strace puts "..." right after the closing quote when it shortened the string.
  if (cut != nullptr) *cut = arg.compare(i + 1 < arg.size() ? i + 1 : arg.size(), 3, "...") == 0;
  return out;
}

// Bytes written, all of them or an error.
std::string Written(const std::string& arg, const Call& c) {
  bool cut = false;
  std::string bytes = Unquote(arg, &cut);
  if (cut) throw std::runtime_error("strace cut the bytes of a " + c.name + " short; a larger -s is needed");
  return bytes;
}

// Base 0 reads 0x41 as hex and 0644 as octal. Text after the number is ignored, which lets
// "3</a/b>" give 3 and "-1 ENOENT" give -1.
long long Number(const std::string& s) {
  const std::string t = Trim(s);
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 0);
  if (end == t.c_str()) throw std::runtime_error("no number where one was expected: " + s);
  return v;
}

// "flags=0x8241" inside a structure argument.
long long Field(const std::string& arg, const std::string& name) {
  // A field that is not shown counts as 0, that is, no flags or no mode.
  const std::size_t at = arg.find(name + "=");
  return at == std::string::npos ? 0 : Number(arg.substr(at + name.size() + 1));
}

// A descriptor as -yy shows it: 3</a/b>, 4</a/#123>(deleted), 5</dev/null<char 1:3>>, 6<pipe:[9]>.
struct Fd {
  long long number = -1;
  // None is a bare number, Path a file with a name, Unnamed one strace marks as deleted (O_TMPFILE
  // files too), Other a pipe, socket or device.
  enum Kind { None, Path, Unnamed, Other } kind = None;
  std::string path;
  bool device = false;
};

Fd ParseFd(const std::string& text) {
  Fd fd;
  fd.number = Number(text);
  const std::size_t open = text.find('<');
  if (open == std::string::npos) return fd;
  // A device has a second pair of angle brackets inside the first, so the end is found by depth:
  // in 5</dev/null<char 1:3>> only the last '>' closes.
  int depth = 0;
  std::size_t close = open;
  bool device = false;
  for (; close < text.size(); ++close) {
    if (text[close] == '<' && ++depth > 1) device = true;
    if (text[close] == '>' && --depth == 0) break;
  }
  const std::string inside = text.substr(open + 1, close - open - 1);
  // Put back in quotes so that Unquote can decode the escapes; a device's inner part is cut off
  // first.
  fd.path = Unquote("\"" + inside.substr(0, inside.find('<')) + "\"");
  const bool deleted = text.compare(close + 1, 9, "(deleted)") == 0;
  fd.device = device;
  fd.kind = device || fd.path.empty() || fd.path[0] != '/' ? Fd::Other : deleted ? Fd::Unnamed : Fd::Path;
  return fd;
}

// ---- what the process holds ----

struct Description {
  // One open file, shared by all descriptors copied from it, as in the kernel: a seek through one
  // moves the others, and the number of holders tells when the last is closed.
  std::uint64_t identity = 0;
  bool is_dir = false;
  bool shown = false;  // its open went into the record, so its close does too
  // Where the next write without an offset of its own goes, unless append is set.
  std::uint64_t position = 0;
  bool append = false;
};
using Table = std::map<long long, std::shared_ptr<Description>>;

// Holds the state of the traced processes and the operations found so far. Feed it each line once
// through Line, in log order, then call Take once.
class Parser {
 public:
  Parser(const fs::path& root, const Snapshot& before, const Process& start)
      : root_(root), start_(start), names_{before.files, before.dirs} {
    // Sizes of files that were there before the run; an append to one of them needs its end.
    for (const auto& [inode, bytes] : before.data) size_[inode] = bytes.size();
  }

  // Moves the result out, so the parser is spent afterwards.
  Record Take() {
    record_.ops = std::move(ops_);
    return std::move(record_);
  }

  // Takes both forms of process number, "[pid 123] close(3) = 0" and "123 close(3) = 0", and
  // passes each completed call to Handle.
  void Line(std::string line) {
    int pid = 0;
    std::size_t i = 0;
    if (line.compare(0, 5, "[pid ") == 0) i = 5;
    std::size_t digits = i;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits > i && digits < line.size() && (line[digits] == ' ' || line[digits] == ']')) {
      pid = std::stoi(line.substr(i, digits - i));
      i = digits + (line[digits] == ']' ? 1 : 0);
    }
    std::string rest = Trim(line.substr(i));
    // Signals ("---") and process exits ("+++") are no calls.
    if (rest.empty() || rest.compare(0, 3, "---") == 0 || rest.compare(0, 3, "+++") == 0) return;
    if (rest.compare(0, 5, "<... ") == 0) {
      const std::size_t resumed = rest.find(" resumed>");
      if (resumed == std::string::npos) return;
      // The stored "close(3" and the later "<... close resumed>) = 0" become "close(3) = 0". The
      // call thus takes its place in the record where it returned, not where it began.
      rest = unfinished_[pid] + rest.substr(resumed + 9);
      unfinished_.erase(pid);
    }
    const std::string kUnfinished = "<unfinished ...>";
    if (rest.size() >= kUnfinished.size() &&
        rest.compare(rest.size() - kUnfinished.size(), kUnfinished.size(), kUnfinished) == 0) {
      unfinished_[pid] = Trim(rest.substr(0, rest.size() - kUnfinished.size()));
      // A child's first calls can come in the log before its parent's clone returns; TableOf then
      // copies from this process.
      if (IsClone(unfinished_[pid])) cloner_ = pid;
      return;
    }
    if (std::optional<Call> c = SplitCall(pid, rest)) Handle(*c);
  }

 private:
  static bool IsClone(const std::string& text) {
    return text.compare(0, 6, "clone(") == 0 || text.compare(0, 7, "clone3(") == 0 ||
           text.compare(0, 5, "fork(") == 0 || text.compare(0, 6, "vfork(") == 0;
  }

  // The process's table; a process seen for the first time has that of
  // the one that was starting it.
  Table& TableOf(int pid) {
    auto it = tables_.find(pid);
    if (it != tables_.end()) return *it->second;
    auto from = tables_.find(cloner_);
    // The copied table points to the same Descriptions, so parent and child share positions as
    // after a fork. The first process starts empty: descriptors it inherited are unknown, and
    // writes to them are not recorded.
    tables_[pid] = from == tables_.end() ? std::make_shared<Table>() : std::make_shared<Table>(*from->second);
    if (cwd_.count(cloner_)) cwd_[pid] = cwd_[cloner_];
    return *tables_[pid];
  }

  // The starting folder holds until a chdir, an fchdir or an AT_FDCWD argument tells otherwise.
  std::string Cwd(int pid) {
    auto it = cwd_.find(pid);
    return it == cwd_.end() ? start_.cwd.string() : it->second;
  }

  // The absolute path `path` names, relative to the folder argument `dir`
  // (nullptr: the current folder).
  std::string Absolute(const Call& c, const std::string* dir, const std::string& path) {
    std::string base;
    if (!path.empty() && path[0] == '/') return fs::path(path).lexically_normal().generic_string();
    if (dir == nullptr) {
      base = Cwd(c.pid);
    } else {
      const Fd d = ParseFd(*dir);
      if (d.kind != Fd::Path) throw std::runtime_error("a folder argument strace could not name: " + *dir);
      base = d.path;
      // For AT_FDCWD strace shows the current folder itself; it is kept for later calls that name
      // paths without showing it.
      if (d.number == AT_FDCWD) cwd_[c.pid] = d.path;
    }
    // Works on the text alone and follows no links: "/r" with "d/../e" gives "/r/e". The loop
    // below removes a slash left at the end, so "/r" with "." gives "/r".
    std::string p = (fs::path(base) / path).lexically_normal().generic_string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  }

  std::string Name(const std::string& absolute) const { return NameBelow(absolute, root_); }
  bool Below(const std::string& name) const { return name.empty() || name[0] != '/'; }

  // Gives nullptr for a descriptor that is not followed, such as a pipe, a device or one inherited
  // at the start; callers then leave the call out.
  std::shared_ptr<Description> Described(const Call& c, const std::string& arg) {
    Table& t = TableOf(c.pid);
    auto it = t.find(Number(arg));
    return it == t.end() ? nullptr : it->second;
  }

  // Operations enter the record only here, so that names_ and size_ always match what has been
  // recorded; later lookups of files and append offsets depend on it.
  void Emit(const Op& op) {
    ops_.push_back(op);
    names_.Apply(op);
    if (op.kind == Op::Truncate) size_[op.inode] = op.offset;
    // A write inside the file does not shrink it: "hello " makes the size 6, and 2 bytes at offset
    // 0 leave max(6, 2) = 6.
    if (op.kind == Op::Write) size_[op.inode] = std::max(size_[op.inode], op.offset + op.bytes.size());
  }

  std::uint64_t Fresh() { return next_fresh_++; }

  // Folders are told apart by name: the same name gives the same identity each time.
  std::uint64_t DirIdentity(const std::string& name) {
    auto it = dir_identity_.find(name);
    if (it != dir_identity_.end()) return it->second;
    return dir_identity_[name] = Fresh();
  }

  // The identity of the file a name stands for; a file outside the root
  // that was there before is met here first.
  std::optional<std::uint64_t> FileAt(const std::string& name) {
    auto it = names_.files.find(name);
    if (it != names_.files.end()) return it->second;
    return std::nullopt;
  }

  void Drop(Table& t, long long fd) {
    auto it = t.find(fd);
    if (it == t.end()) return;
    // Held here so that after the erase a use count of 1 means no other descriptor, in this
    // process or another, still refers to it. With 3 copied to 10, closing 10 leaves 2 and records
    // no close.
    const std::shared_ptr<Description> d = it->second;
    t.erase(it);
    if (d && d.use_count() == 1 && d->shown) {
      Op op;
      op.kind = Op::Close;
      op.inode = d->identity;
      Emit(op);
    }
  }

  void Opened(const Call& c, const std::string* dir, const std::string& path, long long flags, long long mode) {
    const Fd got = ParseFd(c.result);
    Table& t = TableOf(c.pid);
    // Whatever still stood under this number is released first, so its close is recorded before
    // the new open.
    Drop(t, got.number);
    // Pipes, sockets and devices get no entry; later writes to them find nothing and are dropped.
    if (got.kind == Fd::Other || got.kind == Fd::None) return;
    auto d = std::make_shared<Description>();
    d->append = (flags & O_APPEND) != 0;
    const bool writable = (flags & O_ACCMODE) != O_RDONLY;
    Op op;
    op.kind = Op::Open;
    // As the kernel does it: 0666 with a umask of 022 gives 0644.
    const std::uint32_t new_mode = static_cast<std::uint32_t>(mode) & ~start_.umask & 07777;
    // O_TMPFILE contains the O_DIRECTORY bit, so all its bits are compared, and this must come
    // before the folder test below.
    if ((flags & O_TMPFILE) == O_TMPFILE) {
      op.unnamed = true;
      // The name strace shows for such a file lies in the folder it was made in; the parent is
      // that folder.
      op.path = Name(fs::path(got.path).parent_path().generic_string());
      op.inode = d->identity = Fresh();
      op.uid = start_.uid;
      op.gid = start_.gid;
      op.mode = new_mode;
      size_[op.inode] = 0;
      d->shown = true;
      Emit(op);
      t[got.number] = d;
      return;
    }
    // The kernel's name for what was opened: through any link.
    const std::string name = Name(got.path);
    Absolute(c, dir, path);  // notes the current folder that strace showed
    const std::string r = root_.generic_string();
    // A folder that contains the root, for example "/a" for the root "/a/b". The slash test keeps
    // "/a" from matching "/ab/c".
    const bool above_root = !name.empty() && name[0] == '/' && r.compare(0, name.size(), name) == 0 &&
                            (name.size() == 1 || r[name.size()] == '/');
    // A folder can be opened without O_DIRECTORY, so known folders, the root and those above it
    // count too.
    const bool is_dir = (flags & O_DIRECTORY) != 0 || names_.dirs.count(name) != 0 || name.empty() || above_root;
    op.path = name;
    if (is_dir) {
      d->is_dir = true;
      op.is_dir = true;
      op.inode = d->identity = DirIdentity(name);
      // A folder outside the root is followed, so that its descriptor is known, but its open and
      // close are not recorded.
      d->shown = Below(name);
      if (d->shown) Emit(op);
      t[got.number] = d;
      return;
    }
    const std::optional<std::uint64_t> known = FileAt(name);
    // O_CREAT on a name already known only opens the file.
    op.created = (flags & O_CREAT) != 0 && !known;
    if (op.created) {
      op.inode = Fresh();
      op.uid = start_.uid;
      op.gid = start_.gid;
      op.mode = new_mode;
      size_[op.inode] = 0;
    } else if (known) {
      op.inode = *known;
    } else {
      op.inode = Fresh();  // there before, outside the root
      // Noted so that a later open of the same name finds the same identity.
      names_.files[name] = op.inode;
    }
    d->identity = op.inode;
    // A file outside the root that is only read stays out of the record, yet is followed like the
    // others.
    d->shown = Below(name) || op.created || writable;
    if (d->shown) Emit(op);
    // O_TRUNC becomes an operation of its own, but only where there is something to cut: a new
    // file or one of size 0 gets none.
    if (!op.created && (flags & O_TRUNC) && writable && size_[op.inode] != 0) {
      Op cut;
      cut.kind = Op::Truncate;
      cut.inode = op.inode;
      cut.offset = 0;
      Emit(cut);
    }
    t[got.number] = d;
  }

  void Wrote(const std::shared_ptr<Description>& d, std::string bytes, long long done, std::optional<long long> at) {
    if (!d || d->is_dir || done <= 0) return;
    // A short write keeps only what was taken: of 6 bytes with a result of 4, the first 4.
    bytes.resize(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(done)));
    Op op;
    op.kind = Op::Write;
    op.inode = d->identity;
    // On Linux a descriptor opened for appending writes at the end whatever
    // the offset.
    const bool moves = !at || *at < 0;
    // Append wins over everything else: with a size of 12 and a position of 0, two bytes go to
    // offset 12 and the position becomes 14.
    op.offset = d->append ? size_[d->identity] : moves ? d->position : static_cast<std::uint64_t>(*at);
    op.bytes = std::move(bytes);
    // A write at a given offset leaves the position alone; pwritev2 with offset -1 uses and moves
    // it like a plain write.
    if (moves) d->position = op.offset + op.bytes.size();
    Emit(op);
  }

  std::string Vector(const std::string& arg, const Call& c) {
    // Dots after the last quote mean that whole elements were left out; dots after a single string
    // are caught by Written.
    if (arg.find("...") != std::string::npos && arg.find("...") > arg.rfind('"'))
      throw std::runtime_error("strace left out parts of a " + c.name + "; a larger -s is needed");
    std::string bytes;
    // The pieces are joined in order into one write, "wor" and "ld\n" giving 6 bytes; Wrote cuts
    // them to the result if the call was short.
    for (std::size_t at = arg.find("iov_base="); at != std::string::npos; at = arg.find("iov_base=", at + 1))
      bytes += Written(arg.substr(at + 9), c);
    return bytes;
  }

  void OwnerOrMode(std::optional<std::uint64_t> file, Op op) {
    if (!file) return;  // a folder: its owner and mode are not followed
    op.inode = *file;
    Emit(op);
  }

  std::optional<std::uint64_t> FileOfFd(const Call& c, const std::string& arg) {
    const auto d = Described(c, arg);
    if (!d || d->is_dir) return std::nullopt;
    return d->identity;
  }

  // The file a path argument names, or, for "" with AT_EMPTY_PATH, the
  // descriptor's; a descriptor's link in /proc stands for its file.
  std::optional<std::uint64_t> FileOfPath(const Call& c, const std::string* dir, const std::string& path,
                                          long long flags) {
    // This form names the descriptor's own file, which may have no path at all.
    if (path.empty() && (flags & AT_EMPTY_PATH) && dir != nullptr) return FileOfFd(c, *dir);
    const std::string absolute = Absolute(c, dir, path);
    static const std::regex proc("/proc/(self|thread-self|[0-9]+)/fd/([0-9]+)");
    std::smatch m;
    if (std::regex_match(absolute, m, proc)) {
      // The number in the path belongs to the table of the process named there, so a copy of the
      // call with that process's number is used for the lookup. This is how a file made with
      // O_TMPFILE is found when linkat gives it a name.
      const int pid = m[1] == "self" || m[1] == "thread-self" ? c.pid : std::stoi(m[1]);
      Call owner = c;
      owner.pid = pid;
      return FileOfFd(owner, m[2]);
    }
    return FileAt(Name(absolute));
  }

  void Handle(Call c) {
    // Variants are folded into one name, ftruncate64 into ftruncate and fchown32 into fchown;
    // pwrite64 keeps its ending because it is matched by it below.
    for (const char* wide : {"64", "32"}) {
      const std::string suffix = wide;
      if (c.name.size() > 2 && c.name.compare(c.name.size() - 2, 2, suffix) == 0 && c.name != "pwrite64")
        c.name.resize(c.name.size() - 2);
    }
    // A '?' stands for a call that never returned. Neither kind changes any state here.
    if (c.result.empty() || c.result[0] == '-' || c.result[0] == '?') return;  // failed
    const long long result = Number(c.result);
    const auto& a = c.args;
    const std::string& n = c.name;
    auto arg = [&](std::size_t i) -> const std::string& {
      if (i >= a.size()) throw std::runtime_error("a " + n + " with too few arguments");
      return a[i];
    };
    auto str = [&](std::size_t i) { return Unquote(arg(i)); };
    // Also makes sure the process has a table before the clone case below shares or copies it.
    Table& t = TableOf(c.pid);

    if (n == "open") return Opened(c, nullptr, str(0), Number(arg(1)), a.size() > 2 ? Number(a[2]) : 0);
    if (n == "creat") return Opened(c, nullptr, str(0), O_WRONLY | O_CREAT | O_TRUNC, Number(arg(1)));
    if (n == "openat")
      return Opened(c, &arg(0), str(1), Number(arg(2)), a.size() > 3 ? Number(a[3]) : 0);
    if (n == "openat2") return Opened(c, &arg(0), str(1), Field(arg(2), "flags"), Field(arg(2), "mode"));
    if (n == "close") return Drop(t, Number(arg(0)));
    if (n == "close_range") {
      // Programs pass 4294967295 for "up to the last"; the limit is capped at 1048576.
      const long long last = std::min<long long>(Number(arg(1)), 1 << 20);
      // Collected first because Drop erases from the table being walked.
      std::vector<long long> gone;
      for (const auto& [fd, d] : t)
        if (fd >= Number(arg(0)) && fd <= last) gone.push_back(fd);
      for (long long fd : gone) Drop(t, fd);
      return;
    }
    if (n == "dup" || n == "dup2" || n == "dup3" ||
        (n == "fcntl" && (Number(arg(1)) == F_DUPFD || Number(arg(1)) == F_DUPFD_CLOEXEC))) {
      const auto d = Described(c, arg(0));
      // A dup2 onto the same number changes nothing; going on would drop the descriptor.
      if (result == Number(arg(0))) return;
      // dup2 and dup3 close the target first if it was open. If the source is not followed, the
      // target is not followed afterwards either.
      Drop(t, result);
      if (d) t[result] = d;
      return;
    }
    if (n == "fcntl") {
      if (Number(arg(1)) == F_SETFL)
        if (const auto d = Described(c, arg(0))) d->append = (Number(arg(2)) & O_APPEND) != 0;
      return;
    }
    if (n == "read" || n == "readv") {
      // Reading moves the position the next plain write starts from.
      if (const auto d = Described(c, arg(0)); d && !d->is_dir) d->position += static_cast<std::uint64_t>(result);
      return;
    }
    if (n == "lseek") {
      // The result is the new position, so offset and starting point need not be worked out.
      if (const auto d = Described(c, arg(0))) d->position = static_cast<std::uint64_t>(result);
      return;
    }
    // A 32-bit program's seek: the new position comes back in its third
    // argument, "[6]", and the result is 0.
    if (n == "_llseek") {
      const std::string& at = arg(2);
      if (at.size() < 3 || at.front() != '[' || at.back() != ']')
        throw std::runtime_error("an _llseek whose position strace did not show: " + at);
      if (const auto d = Described(c, arg(0))) d->position = static_cast<std::uint64_t>(Number(at.substr(1, at.size() - 2)));
      return;
    }
    if (n == "write") {
      const Fd to = ParseFd(arg(0));
      if (to.device && (to.path.starts_with("/dev/pts/") || to.path.starts_with("/dev/tty"))) {
        // Ties this piece of text to the operations recorded before it: with 100 bytes shown and
        // 40 operations so far, the entry is {100, 40}.
        record_.shown.push_back({record_.terminal.size(), ops_.size()});
        record_.terminal += Written(arg(1), c).substr(0, static_cast<std::size_t>(result));
      }
      // The bytes are decoded even if the descriptor is not followed, so a shortened write to a
      // pipe throws as well.
      return Wrote(Described(c, arg(0)), Written(arg(1), c), result, std::nullopt);
    }
    if (n == "pwrite64") return Wrote(Described(c, arg(0)), Written(arg(1), c), result, Number(arg(3)));
    if (n == "writev") return Wrote(Described(c, arg(0)), Vector(arg(1), c), result, std::nullopt);
    if (n == "pwritev" || n == "pwritev2")
      return Wrote(Described(c, arg(0)), Vector(arg(1), c), result, Number(arg(3)));
    if (n == "ftruncate" || n == "truncate") {
      const auto file = n == "ftruncate" ? FileOfFd(c, arg(0)) : FileOfPath(c, nullptr, str(0), 0);
      if (!file) return;
      Op op;
      op.kind = Op::Truncate;
      op.inode = *file;
      op.offset = static_cast<std::uint64_t>(Number(arg(1)));
      return Emit(op);
    }
    if (n == "fsync" || n == "fdatasync") {
      const auto d = Described(c, arg(0));
      if (!d) return;
      Op op;
      if (d->is_dir) {
        op.kind = Op::FsyncDir;
        // The path comes from this call, not from the open, since the folder may have been renamed
        // in between.
        const Fd now = ParseFd(arg(0));
        op.path = Name(now.path);
      } else {
        op.kind = Op::Fsync;
        op.inode = d->identity;
        op.data_only = n == "fdatasync";
      }
      return Emit(op);
    }
    // Both are recorded alike; syncfs is not limited to its own file system.
    if (n == "sync" || n == "syncfs") {
      Op op;
      op.kind = Op::Sync;
      return Emit(op);
    }
    // No promise that anything reaches the disk.
    if (n == "sync_file_range" || n == "sync_file_range2") return;
    if (n == "rename" || n == "renameat" || n == "renameat2") {
      const bool plain = n == "rename";
      Op op;
      op.path = Name(plain ? Absolute(c, nullptr, str(0)) : Absolute(c, &arg(0), str(1)));
      op.path2 = Name(plain ? Absolute(c, nullptr, str(1)) : Absolute(c, &arg(2), str(3)));
      // RENAME_NOREPLACE needs no case of its own: the call succeeded, so no target was there and
      // it is a plain rename.
      op.kind = n == "renameat2" && (Number(arg(4)) & RENAME_EXCHANGE) ? Op::Exchange : Op::Rename;
      return Emit(op);
    }
    if (n == "link" || n == "linkat") {
      const bool plain = n == "link";
      const auto file = plain ? FileOfPath(c, nullptr, str(0), 0) : FileOfPath(c, &arg(0), str(1), Number(arg(4)));
      // Skipping it would leave a name in the record with no file behind it.
      if (!file) throw std::runtime_error("a link to a file the record does not know: " + arg(plain ? 0 : 1));
      Op op;
      op.kind = Op::Link;
      op.inode = *file;
      op.path2 = Name(plain ? Absolute(c, nullptr, str(1)) : Absolute(c, &arg(2), str(3)));
      return Emit(op);
    }
    if (n == "unlink" || n == "rmdir" || n == "unlinkat" || n == "mkdir" || n == "mkdirat") {
      const bool at = n == "unlinkat" || n == "mkdirat";
      Op op;
      op.path = Name(at ? Absolute(c, &arg(0), str(1)) : Absolute(c, nullptr, str(0)));
      if (n == "mkdir" || n == "mkdirat") op.kind = Op::Mkdir;
      else if (n == "rmdir" || (n == "unlinkat" && (Number(arg(2)) & AT_REMOVEDIR))) op.kind = Op::Rmdir;
      else op.kind = Op::Unlink;
      return Emit(op);
    }
    if (n == "fchown" || n == "fchownat" || n == "chown" || n == "lchown") {
      Op op;
      op.kind = Op::Chown;
      // fchownat has a folder and a path before the owner; the others have a single argument
      // there.
      const std::size_t first = n == "fchownat" ? 2 : 1;
      op.uid = Number(arg(first));
      op.gid = Number(arg(first + 1));
      // As the kernel takes them: (uid_t)-1 is "unchanged" however shown.
      if (op.uid == 0xffffffffLL) op.uid = -1;
      if (op.gid == 0xffffffffLL) op.gid = -1;
      const auto file = n == "fchown"     ? FileOfFd(c, arg(0))
                        : n == "fchownat" ? FileOfPath(c, &arg(0), str(1), Number(arg(4)))
                                          : FileOfPath(c, nullptr, str(0), 0);
      return OwnerOrMode(file, op);
    }
    if (n == "fchmod" || n == "fchmodat" || n == "chmod") {
      Op op;
      op.kind = Op::Chmod;
      // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes
      // 0644.
      op.mode = static_cast<std::uint32_t>(Number(arg(n == "fchmodat" ? 2 : 1))) & 07777;
      const long long flags = n == "fchmodat" && a.size() > 3 ? Number(a[3]) : 0;
      const auto file = n == "fchmod"     ? FileOfFd(c, arg(0))
                        : n == "fchmodat" ? FileOfPath(c, &arg(0), str(1), flags)
                                          : FileOfPath(c, nullptr, str(0), 0);
      return OwnerOrMode(file, op);
    }
    if (n == "chdir") {
      cwd_[c.pid] = Absolute(c, nullptr, str(0));
      return;
    }
    if (n == "fchdir") {
      const Fd d = ParseFd(arg(0));
      if (d.kind == Fd::Path) cwd_[c.pid] = d.path;
      return;
    }
    if (n == "clone" || n == "clone3" || n == "fork" || n == "vfork") {
      const int child = static_cast<int>(result);
      // A child whose calls came first already got its table from TableOf; replacing it would lose
      // what it has done since.
      if (child <= 0 || tables_.count(child)) return;
      const long long flags = Field(a.empty() ? "" : a[0], "flags");
      // With CLONE_FILES both use one table and see each other's opens and closes; otherwise the
      // child gets a copy whose entries still share their Descriptions.
      tables_[child] = (flags & CLONE_FILES) ? tables_[c.pid] : std::make_shared<Table>(t);
      cwd_[child] = Cwd(c.pid);
      return;
    }
    if (n == "copy_file_range" || n == "sendfile" || n == "splice" || n == "fallocate") {
      // The position of the descriptor written to: third for copy_file_range and splice, first for
      // sendfile and fallocate.
      const std::size_t target = n == "copy_file_range" || n == "splice" ? 2 : 0;
      // The log does not show the bytes these calls move, so the file's contents would be wrong
      // from here on. fallocate returns 0 on success and so is caught whatever its result.
      if (const auto d = Described(c, arg(target)); d && !d->is_dir && (result > 0 || n == "fallocate"))
        throw std::runtime_error("a " + n + " into a file, which the record cannot follow");
      return;
    }
  }

  fs::path root_;
  Process start_;
  // What each name stands for after the operations recorded so far, starting from the state before
  // the run.
  Names names_;
  std::vector<Op> ops_;
  Record record_;
  // Size by file identity, for append offsets and for O_TRUNC.
  std::map<std::uint64_t, std::size_t> size_;
  std::map<std::string, std::uint64_t> dir_identity_;
  // Shared pointers, because processes started with CLONE_FILES use the same table.
  std::map<int, std::shared_ptr<Table>> tables_;
  std::map<int, std::string> cwd_;
  // First halves of calls another process interrupted in the log, by process number.
  std::map<int, std::string> unfinished_;
  int cloner_ = 0;
  // Counts up from 2^62, far above usual inode numbers, because identities made here stand beside
  // real ones in the same maps.
  std::uint64_t next_fresh_ = std::uint64_t{1} << 62;
};

}  // namespace

std::vector<std::string> StraceWords(const fs::path& log) {
  // The parser depends on these: -f follows children, -X raw shows flags as numbers for Number,
  // -yy names descriptors for ParseFd, and -xx writes strings in hex, so they hold no quotes or
  // commas. -s allows 4 MiB per string; a longer write makes Written throw. The program to run is
  // not among the words.
  return {kStrace, "-f", "-qq", "-X", "raw", "-yy", "-xx", "-s", "4194304", "-o", log.string(),
          std::string("-e") + "trace=" + kTraced};
}

// Looks for the first place the text appears on the terminal and gives the number of operations
// recorded before the write that began it; nullopt if it never appeared.
std::optional<std::size_t> Record::OpsBefore(const std::string& text) const {
  const std::size_t at = terminal.find(text);
  if (at == std::string::npos) return std::nullopt;
  std::size_t ops_before = 0;
  for (const auto& [offset, count] : shown)
    if (offset <= at) ops_before = count;
  return ops_before;
}

// `before` and `start` must describe the files and the process as they were when the log begins;
// identities, sizes, modes and relative paths are worked out from them.
Record ParseStrace(const std::string& log, const fs::path& root, const Snapshot& before, const Process& start) {
  Parser p(root, before, start);
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) p.Line(line);
  return p.Take();
}

}  // namespace crash
