/*
 * Gives the fuzz targets their scratch folders, host file access, path tests and failure report. A
 * scratch folder is made under the temporary directory, recorded in a shared list and removed at
 * normal exit. Setup that fails ends the process at once, since a run on a half-made tree would
 * prove nothing.
 */
#include "fuzz_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dos/drive_table.h"

namespace {

std::vector<std::string>& ScratchDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveScratchDirs() {
  for (const std::string& dir : ScratchDirs()) {
    std::error_code ignored;
    // The error code overload does not throw on a failed removal, so the remaining folders still
    // get their turn.
    std::filesystem::remove_all(dir, ignored);
  }
}

}  // namespace

void FuzzFailed(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\n==== property broken at %s:%d: %s\n==== %s\n", file, line, condition,
               detail.c_str());
  // An abort skips the exit handlers, so the scratch folders of a failed run stay on disk.
  std::abort();
}

std::string MakeScratchDir(const char* tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/km-" + tag +
                        "-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string dir = CanonicalHostPath(buffer.data());
  // Calling ScratchDirs first constructs the list before the handler is registered. Exit runs in
  // reverse order, so the handler still finds the list alive.
  if (ScratchDirs().empty()) std::atexit(RemoveScratchDirs);
  ScratchDirs().push_back(dir);
  return dir;
}

std::string MakeScratchDriveC(const char* tag) {
  const std::string root = MakeScratchDir(tag);
  std::array<std::string, 26> roots;
  roots['C' - 'A'] = root;
  InitDrivesForTest(roots, root);
  return root;
}

void MakeHostDir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), error.message().c_str());
    std::abort();
  }
}

void WriteHostFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::abort();
  }
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string CanonicalHostPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  return error ? std::string() : canonical.string();
}

bool IsInsideRoot(const std::string& path, const std::string& root) {
  if (path.empty() || root.empty()) return false;
  if (path == root) return true;
  // The added slash keeps a neighbour out: "/t/c2" starts with "/t/c" but not with "/t/c/".
  const std::string prefix = root == "/" ? root : root + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

std::string Escaped(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, as \x5c, so a literal "\x41" in the input cannot be mistaken
    // for an escaped byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  return text;
}

