// Held files on Windows: pinned by a handle that only looks until what they
// are is known, opened again from that very handle, made exclusively, and
// always in binary (never the C runtime's text mode).
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/dos/temp_files.h"
#include "platform/host/last_failure.h"
#include "platform/win32/win32_entries.h"

namespace {

constexpr int kNameAttempts = 100;
// At most this much in one call: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t kMostPerCall = 1u << 30;

[[nodiscard]] ErrorNumber NotAPlainFile() { return NoteReason(kAccessDenied, "Access denied (a FIFO, device or socket)"); }

[[nodiscard]] ErrorNumber Changed() { return NoteReason(kAccessDenied, "Access denied (the file changed under its name)"); }

// Takes the handle of a file just opened, with its facts.
[[nodiscard]] ErrorNumber Take(HANDLE h, bool open, bool writing, HeldFile& file) {
  EntryFacts facts;
  if (ErrorNumber e = FactsOfHandle(h, facts); e != kOk) {
    CloseHandle(h);
    return e;
  }
  file = HeldFile{};
  file.handle = Held(h);
  file.facts = facts;
  file.open = open;
  file.writing = writing;
  return kOk;
}

DWORD AccessFor(bool for_writing) { return GENERIC_READ | (for_writing ? GENERIC_WRITE : 0) | SYNCHRONIZE; }

// Makes `path` anew, exclusively: an entry there, a link too, fails.
HANDLE MakeAt(const std::wstring& path) {
  return CreateFileW(path.c_str(), AccessFor(true), kShareAll, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    // A file let go without its close: what it held is not reported, as
    // the process's end would not report it.
    if (handle >= 0) CloseHandle(H(*this));
    handle = other.handle;
    facts = other.facts;
    open = other.open;
    writing = other.writing;
    unnamed = other.unnamed;
    temporary = std::move(other.temporary);
    other.handle = -1;
    other.open = other.writing = other.unnamed = false;
  }
  return *this;
}

HeldFile::~HeldFile() {
  if (handle >= 0) CloseHandle(H(*this));
}

ErrorNumber PinFile(const HeldFolder& in, const std::string& name, HeldFile& file) {
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  HANDLE h = OpenForLooking(path, false);
  if (h == INVALID_HANDLE_VALUE) return Win32Failure(HostOp::Other);
  return Take(h, false, false, file);
}

ErrorNumber OpenPinnedFile(const HeldFolder& in, const std::string& name, bool for_writing, HeldFile& file) {
  if (!file.held() || file.open) return NoteReason(kFileNotOpen, "File not open");
  if (file.facts.kind != EntryKind::File) return NotAPlainFile();
  // From the pinned handle, the system opens the very file pinned.
  HANDLE h = ReOpenFile(H(file), AccessFor(for_writing), kShareAll, 0);
  if (h == INVALID_HANDLE_VALUE) {
    // A host without the call: by its name again, and only if it is the file pinned.
    const std::wstring path = PathIn(in, name);
    h = path.empty() ? INVALID_HANDLE_VALUE
                     : CreateFileW(path.c_str(), AccessFor(for_writing), kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Win32Failure(HostOp::Other);
    EntryFacts now;
    if (FactsOfHandle(h, now) != kOk || now.kind != EntryKind::File || !(now.identity == file.facts.identity)) {
      CloseHandle(h);
      return Changed();
    }
  }
  CloseHandle(H(file));  // the pin: nothing to lose
  file.handle = Held(h);
  file.open = true;
  file.writing = for_writing;
  return kOk;
}

ErrorNumber MakeFile(const HeldFolder& in, const std::string& name, HeldFile& file) {
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  HANDLE h = MakeAt(path);
  // The folder was there a moment ago; a missing place is a path not found.
  if (h == INVALID_HANDLE_VALUE) return Win32FailureOnTheWay();
  return Take(h, true, true, file);
}

ErrorNumber MakeTemporary(const HeldFolder& in, const std::string& for_name, HeldFile& file) {
  // Windows makes no unnamed files: a name of the program's naming, which
  // the next uninstall removes where a killed run left it.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = TemporaryName(for_name);
    const std::wstring path = PathIn(in, name);
    if (path.empty()) return Win32FailureOnTheWay();
    HANDLE h = MakeAt(path);
    if (h != INVALID_HANDLE_VALUE) {
      if (ErrorNumber e = Take(h, true, true, file); e != kOk) {
        DeleteFileW(path.c_str());
        return e;
      }
      file.temporary = name;
      return kOk;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Win32FailureOnTheWay();
  }
  return NoteReason(kAccessDenied, "Access denied (no free temporary name)");
}

ErrorNumber NameTemporary(const HeldFolder&, const std::string&, HeldFile&) { return kOk; }  // always named

ErrorNumber ReadOnce(HeldFile& file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall);
  if (ReadFile(H(file), data, want, &n, nullptr) == 0) {
    // A pipe whose writer is gone is at its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return kOk;
    return Win32Failure(HostOp::Read);
  }
  got = n;
  return kOk;
}

ErrorNumber ReadFromFile(HeldFile& file, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t n = 0;
    if (ErrorNumber e = ReadOnce(file, data + got, size - got, n); e != kOk) return e;
    if (n == 0) break;
    got += n;
  }
  return kOk;
}

ErrorNumber WriteToFile(HeldFile& file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD want = static_cast<DWORD>(size < kMostPerCall ? size : kMostPerCall);
    DWORD written = 0;
    if (WriteFile(H(file), data, want, &written, nullptr) == 0) return Win32Failure(HostOp::Write);
    if (written < want) return NoteReason(kDiskFull, "Disk full (short write)");
    data += written;
    size -= written;
  }
  return kOk;
}

ErrorNumber LengthOfFile(HeldFile& file, std::uint64_t& length) {
  // As lseek to the end does: the next write goes there.
  LARGE_INTEGER end{};
  if (SetFilePointerEx(H(file), LARGE_INTEGER{}, &end, FILE_END) == 0) return Win32Failure(HostOp::Other);
  length = static_cast<std::uint64_t>(end.QuadPart);
  return kOk;
}

ErrorNumber MoveInFile(HeldFile& file, std::uint64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(H(file), to, nullptr, FILE_BEGIN) == 0 ? Win32Failure(HostOp::Other) : kOk;
}

ErrorNumber CutFile(HeldFile& file, std::uint64_t length) {
  // The end is set at the file's position: moved there and back, so that
  // the position stays where it was, as ftruncate leaves it.
  LARGE_INTEGER here{}, cut{};
  cut.QuadPart = static_cast<LONGLONG>(length);
  if (SetFilePointerEx(H(file), LARGE_INTEGER{}, &here, FILE_CURRENT) == 0 ||
      SetFilePointerEx(H(file), cut, nullptr, FILE_BEGIN) == 0)
    return Win32Failure(HostOp::Other);
  const bool cut_there = SetEndOfFile(H(file)) != 0;
  const DWORD code = GetLastError();
  SetFilePointerEx(H(file), here, nullptr, FILE_BEGIN);
  if (!cut_there) {
    SetLastError(code);
    return Win32Failure(HostOp::Write);
  }
  return kOk;
}

ErrorNumber FlushFile(HeldFile& file) {
  // A file only read has nothing to flush (and Windows refuses to try).
  if (!file.writing) return kOk;
  return FlushFileBuffers(H(file)) != 0 ? kOk : Win32Failure(HostOp::Write);
}

ErrorNumber GiveOwnerAndMode(HeldFile& file, std::uint32_t, std::uint32_t, std::uint32_t mode) {
  // Windows' files take their permissions from their folder; of the mode
  // only the read-only attribute means anything here.
  if ((mode & 0200) != 0) return kOk;
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(H(file), FileBasicInfo, &basic, sizeof basic) == 0) return Win32Failure(HostOp::Other);
  basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  return SetFileInformationByHandle(H(file), FileBasicInfo, &basic, sizeof basic) != 0 ? kOk
                                                                                       : Win32Failure(HostOp::Other);
}

ErrorNumber CloseHeldFile(HeldFile& file) {
  if (!file.held()) return kOk;
  HANDLE h = H(file);
  const bool was_open = file.open, writing = file.writing;
  file.handle = -1;
  file.open = file.writing = false;
  if (CloseHandle(h) == 0 && was_open) return Win32Failure(writing ? HostOp::Write : HostOp::Read);
  return kOk;
}

std::uint32_t NewFileMode() { return 0666; }
