/*
 * Decides whether a host path meant as a drive is one of the refused folders or lies below one,
 * and words the refusal. DrivesOntoSystemFolders splits the settings of an environment and hands
 * each to DriveOntoSystemFolder, which asks SystemFolderHolding; the first reason found is
 * returned, and "" means no objection. The refused list and the scratch folder are statics handed
 * out by reference, so StandInFolders can swap them and its destructor can put them back.
 */
#include "support/system_folders.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// `path` with every link of its existing part followed ("" where even that fails).
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : resolved;
}

bool IsOrLiesIn(const fs::path& path, const fs::path& folder) {
  // Compares whole components: /dev/pts lies in /dev, but /devices does not, for "dev" and
  // "devices" differ. An empty `folder` would hold every path, so callers rule that out first.
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

}  // namespace

std::vector<std::string>& RefusedFolders() {
  static std::vector<std::string> folders = {"/dev", "/proc", "/sys", "/etc"};
  return folders;
}

std::string& ScratchFolder() {
  static std::string folder = "/dev/shm";
  return folder;
}

std::string SystemFolderHolding(const fs::path& root, const fs::path& base) {
  if (root.empty()) return "";  // an empty setting sets no drive
  fs::path absolute = (root.is_absolute() ? root : base / root).lexically_normal();
  if (!absolute.has_filename()) absolute = absolute.parent_path();  // "/dev/" is "/dev"
  const fs::path resolved = Resolved(absolute);
  const fs::path scratch = Resolved(ScratchFolder());
  for (const std::string& name : RefusedFolders()) {
    const fs::path folder = Resolved(name);
    // Both forms count: the path as written, and the one with links followed, which finds a link
    // in a test's folder that leads to /dev.
    for (const fs::path& p : {absolute, resolved}) {
      if (p.empty()) continue;
      // /dev/shm/t is let through here, while /dev/shm itself equals `scratch` and so is still
      // refused as part of /dev.
      const bool in_scratch = !scratch.empty() && IsOrLiesIn(p, scratch) && p != scratch;
      if (!in_scratch && (IsOrLiesIn(p, fs::path(name)) || (!folder.empty() && IsOrLiesIn(p, folder)))) return name;
    }
  }
  return "";
}

std::string DriveOntoSystemFolder(const std::string& name, const fs::path& root, const fs::path& base) {
  const std::string folder = SystemFolderHolding(root, base);
  if (folder.empty()) return "";
  return name + "=" + root.string() + " maps a drive onto the machine's own " + folder +
         ", which a fault of the program could change or erase; a test maps its drives onto folders of its own"
         " (a FIFO, a device or a socket it needs it makes there)";
}

std::string DrivesOntoSystemFolders(const std::vector<std::string>& env, const fs::path& base) {
  const std::string prefix = "KMSETUP_DRIVE_";
  for (const std::string& entry : env) {
    const std::size_t equals = entry.find('=');
    if (!entry.starts_with(prefix) || equals == std::string::npos) continue;
    std::string why = DriveOntoSystemFolder(entry.substr(0, equals), entry.substr(equals + 1), base);
    if (!why.empty()) return why;
  }
  return "";
}

StandInFolders::StandInFolders(const fs::path& in)
    : machine(fs::canonical(in) / "machine"),
      dev(machine / "dev"),
      proc(machine / "proc"),
      sys(machine / "sys"),
      etc(machine / "etc") {
  for (const fs::path& p : {dev / "pts", dev / "shm", proc / "self", sys / "kernel", etc}) fs::create_directories(p);
  // The header's member initialisers have copied the old list and scratch folder before this body
  // runs, so the destructor has them to restore.
  RefusedFolders() = {dev.string(), proc.string(), sys.string(), etc.string()};
  ScratchFolder() = (dev / "shm").string();
}

StandInFolders::~StandInFolders() {
  RefusedFolders() = refused_before;
  ScratchFolder() = scratch_before;
}
