// A small file named on the command line, read whole, on Windows: a path
// in UTF-8, opened by its wide name, and only a disk file is read.
#include "platform/host/small_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/wide_text.h"
#include "platform/win32/win32_errors.h"

namespace {

std::string ReasonOf(DWORD code) { return std::strerror(ErrnoOfWin32Error(code)); }

std::string TooLarge(std::size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

bool ReadOpen(HANDLE h, std::size_t limit, std::string& bytes, std::string& reason) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    reason = "a device, not a regular file";
    return false;
  }
  if (GetFileInformationByHandle(h, &info) == 0) {
    reason = ReasonOf(GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    reason = "a directory, not a regular file";
    return false;
  }
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) {
    reason = TooLarge(limit);
    return false;
  }
  // One byte more than the limit, to see a file that grew since its size was looked at.
  bytes.assign(limit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 20));
    if (ReadFile(h, bytes.data() + got, want, &n, nullptr) == 0) {
      reason = ReasonOf(GetLastError());
      bytes.clear();
      return false;
    }
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  if (got > limit) {
    bytes.clear();
    reason = TooLarge(limit);
    return false;
  }
  return true;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& reason) {
  bytes.clear();
  // A folder opens too (backup semantics), to be named as one.
  HANDLE h = CreateFileW(WideOfUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = ReasonOf(GetLastError());
    return false;
  }
  const bool read = ReadOpen(h, limit, bytes, reason);
  CloseHandle(h);
  return read;
}
