/*
 * Splits and joins host paths purely as text, without asking the host.
 */
#include "platform/dos/host_paths.h"

std::string HostFolderOf(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  // "/a/b" gives "/a"; for "/a" the cut would leave an empty string.
  return slash == 0 ? std::string("/") : host_path.substr(0, slash);
}

std::string JoinRelative(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  return dir + '/' + name;
}
