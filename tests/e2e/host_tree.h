#pragma once
// A host folder's whole contents as one value, so that two runs' folders,
// or a folder before and after a run, compare byte for byte.
#include <filesystem>
#include <map>
#include <string>

// Relative path to contents: folders as "name/" with "", files with their
// bytes (big ones by size and checksum). With `with_modes`, each value
// starts with the entry's permission bits (decimal) and a blank.
using HostTree = std::map<std::string, std::string>;

// A file's bytes as a tree holds them: big ones by size and checksum.
std::string TreeEntry(const std::string& bytes);

HostTree SnapshotTree(const std::filesystem::path& root, bool with_modes = false);
// What differs, one line each; empty when the trees are equal.
std::string TreeDiff(const HostTree& got, const HostTree& want);
