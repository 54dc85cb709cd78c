/*
 * Flattens a folder into a sorted map and reports how two such maps differ. TreeDiff compares the
 * values as plain strings, so both trees need the same `with_modes`, or equal files show as
 * different.
 */
#include "e2e/host_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "e2e/harness.h"

namespace fs = std::filesystem;

std::string TreeEntry(const std::string& bytes) {
  if (bytes.size() <= 4096) return bytes;
  std::uint64_t hash = 14695981039346656037ull;
  // 64-bit FNV-1a; the unsigned char keeps bytes from 0x80 up from being sign-extended into the
  // hash.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return "<" + std::to_string(bytes.size()) + " bytes, " + std::to_string(hash) + ">";
}

HostTree SnapshotTree(const fs::path& root, bool with_modes) {
  HostTree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    std::string mode;
    if (with_modes) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      // Mode 0644 becomes "420 ", taken from a link itself, not its target.
      mode = std::to_string(st.st_mode & 07777) + " ";
    }
    // This test follows links, so a link to a folder is recorded as a folder, but the walk does
    // not descend into it.
    if (e.is_directory()) {
      tree[rel + "/"] = mode;
      continue;
    }
    std::optional<std::string> bytes = ReadBytes(e.path());
    tree[rel] = mode + (bytes ? TreeEntry(*bytes) : std::string("<unreadable>"));
  }
  return tree;
}

std::string TreeDiff(const HostTree& got, const HostTree& want) {
  std::string out;
  for (const auto& [path, bytes] : want) {
    auto it = got.find(path);
    if (it == got.end())
      out += "missing: " + path + "\n";
    else if (it->second != bytes)
      out += "differs: " + path + "\n  got  " + ::testing::PrintToString(it->second) + "\n  want " +
             ::testing::PrintToString(bytes) + "\n";
  }
  for (const auto& [path, bytes] : got)
    if (!want.contains(path)) out += "unexpected: " + path + "\n";
  return out;
}
