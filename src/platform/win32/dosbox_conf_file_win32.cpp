// The configuration file read whole on Windows (dosbox_conf.h): a path in
// UTF-8, opened by its wide name, and only a disk file is read.
#include <windows.h>

#include <cstring>

#include "platform/dos/dosbox_conf.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_errors.h"

// Refuses whatever is not a disk file before reading any of it, then gathers the contents block by
// block; on false `reason` is set, and after a failed read `text` keeps the blocks already read.
bool ReadDosboxConf(const std::string& path, std::string& text, std::string& reason) {
  text.clear();
  // The backup flag lets a folder open too, so that it gets its own reason below instead of a
  // plain access error.
  HANDLE h = CreateFileW(WideOfUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = std::strerror(ErrnoOfWin32Error(GetLastError()));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk_file = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) != 0;
  if (!disk_file || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = disk_file ? "a folder, not a file" : "not a plain file";
    CloseHandle(h);
    return false;
  }
  char buf[4096];
  while (true) {
    DWORD n = 0;
    if (ReadFile(h, buf, sizeof buf, &n, nullptr) == 0) {
      // The error code is taken before CloseHandle, which may change it.
      reason = std::strerror(ErrnoOfWin32Error(GetLastError()));
      CloseHandle(h);
      return false;
    }
    // A successful read of nothing is the end: 5000 bytes come as 4096, 904, then 0.
    if (n == 0) break;
    text.append(buf, n);
  }
  CloseHandle(h);
  return true;
}
