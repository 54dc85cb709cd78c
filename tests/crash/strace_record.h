#pragma once
// A run's file operations as the kernel saw them: the program under strace,
// every byte written kept, every descriptor shown with the path it stands
// for; then the log turned into the operations the crash model takes. Seen
// at the kernel boundary, a static binary is recorded as a dynamic one is,
// and operations anywhere, not only below the root.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "crash/crash_model.h"

namespace crash {

// Where strace is expected.
extern const char* const kStrace;

// The words to put before a program (after them: "--", the program and its
// arguments) so that strace logs what ParseStrace reads to `log`.
std::vector<std::string> StraceWords(const std::filesystem::path& log);

// What a file the process creates starts with: the process's owner and
// group, its mode argument less the umask. And the folder it starts in.
struct Process {
  std::filesystem::path cwd;
  std::int64_t uid = -1, gid = -1;
  std::uint32_t umask = 022;
};

// A run as the log tells it: its file operations, and what it wrote to its
// terminal, which says when each was made.
struct Record {
  std::vector<Op> ops;
  std::string terminal;  // every byte written to a terminal, in order
  // For each write to the terminal: where its bytes begin in `terminal`,
  // and how many ops came before it.
  std::vector<std::pair<std::size_t, std::size_t>> shown;
  // The ops made before the terminal first showed `text`; nullopt if it never did.
  std::optional<std::size_t> OpsBefore(const std::string& text) const;
};

// The log's operations, in order, named as ParseLog names them (below
// `root` relative to it, elsewhere absolute). The files already there are
// those of `before`, their inodes its own; a file elsewhere that the run
// did not create is taken as empty. Only successful calls count; calls on
// terminals, pipes, sockets and devices are left out, as are opens that only
// read a file outside the root. Throws on a call the model cannot follow
// (a write strace cut short, copy_file_range or sendfile into a file, ...).
Record ParseStrace(const std::string& log, const std::filesystem::path& root, const Snapshot& before,
                   const Process& start);

}  // namespace crash
