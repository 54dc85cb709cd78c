// Held folders on Windows: directory handles opened with backup semantics
// that let others do anything (so a held folder never stands in the way of
// a rename or removal), every name reached by the folder's final path.
#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/charset/cp437.h"
#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/host/last_failure.h"
#include "platform/win32/own_program.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_entries.h"
#include "platform/win32/win32_errors.h"

ErrorNumber Win32Failure(HostOp op) { return DosErrorFromErrno(ErrnoOfWin32Error(GetLastError()), op); }

ErrorNumber Win32FailureOnTheWay() { return DosErrorOnTheWay(ErrnoOfWin32Error(GetLastError())); }

std::wstring PathOfHandle(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.assign(n + 1, L'\0');
  }
  return {};
}

std::wstring PathIn(const HeldFolder& in, const std::string& name) {
  std::wstring path = PathOfHandle(H(in));
  if (path.empty()) return path;
  if (path.back() != L'\\') path += L'\\';
  return path + WideOfUtf8(name);
}

std::string RealPathText(const std::wstring& final_path) {
  std::wstring_view p = final_path;
  if (p.starts_with(L"\\\\?\\UNC\\")) {
    p.remove_prefix(7);
  } else if (p.starts_with(L"\\\\?\\")) {
    p.remove_prefix(4);
  }
  std::string text = Utf8OfWide(p);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.size() > 1 && text[1] == ':') text[0] = static_cast<char>(text[0] & ~0x20);  // the drive letter in upper case
  return text;
}

HANDLE OpenForLooking(const std::wstring& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, kShareAll, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

ErrorNumber FactsOfHandle(HANDLE h, EntryFacts& facts) {
  facts = EntryFacts{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) == 0) {
    // A device or pipe has no such information: it is no file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
      facts.kind = EntryKind::Other;
      return kOk;
    }
    return Win32Failure(HostOp::Other);
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  const bool tagged = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0;
  const bool link = tagged && (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.kind = link                               ? EntryKind::Link
               : GetFileType(h) != FILE_TYPE_DISK ? EntryKind::Other
               : folder                           ? EntryKind::Folder
                                                  : EntryKind::File;
  facts.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  facts.names = info.nNumberOfLinks;
  // The read-only attribute means nothing on a folder.
  facts.read_only = !folder && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.mode = folder ? 0777 : facts.read_only ? 0444 : 0666;
  return kOk;
}

ErrorNumber FactsAt(const HeldFolder& in, const std::string& name, EntryFacts& facts) {
  facts = EntryFacts{};
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  HANDLE h = OpenForLooking(path, false);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // No such entry; and a name no Windows entry can have is none either.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME) return kOk;
    return Win32FailureOnTheWay();
  }
  const ErrorNumber error = FactsOfHandle(h, facts);
  CloseHandle(h);
  return error;
}

ErrorNumber HoldOpenedFolder(HANDLE h, HeldFolder& out) {
  EntryFacts facts;
  if (ErrorNumber e = FactsOfHandle(h, facts); e != kOk) {
    CloseHandle(h);
    return e;
  }
  if (facts.kind != EntryKind::Folder) {
    CloseHandle(h);
    return NoteHostFailure(kPathNotFound, ENOTDIR);
  }
  out = HeldFolder{};
  out.handle = Held(h);
  out.facts = facts;
  return kOk;
}

ErrorNumber HoldFolderAt(const std::wstring& path, HeldFolder& out) {
  HANDLE h = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                         kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Win32FailureOnTheWay();
  return HoldOpenedFolder(h, out);
}

namespace {

// A lock is a held folder of its own whose handle is a named mutex (a
// folder handle takes no lock on Windows); its kind tells it from a folder.
constexpr EntryKind kLockKind = EntryKind::Other;

void LetGo(HeldFolder& folder) {
  if (folder.handle < 0) return;
  HANDLE h = H(folder);
  if (folder.facts.kind == kLockKind) ReleaseMutex(h);
  CloseHandle(h);
  folder.handle = -1;
}

// Calls `each` with every name of the folder but "." and "..".
template <typename Each>
ErrorNumber ForEachName(const HeldFolder& folder, Each each) {
  const std::wstring pattern = PathIn(folder, "*");
  if (pattern.empty()) return Win32FailureOnTheWay();
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? kOk : Win32FailureOnTheWay();
  }
  do {
    const std::wstring_view name(data.cFileName);
    if (name != L"." && name != L"..") each(Utf8OfWide(name));
  } while (FindNextFileW(find, &data) != 0);
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    SetLastError(code);
    return Win32FailureOnTheWay();
  }
  return kOk;
}

}  // namespace

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    LetGo(*this);  // a folder read: nothing to lose
    handle = other.handle;
    facts = other.facts;
    other.handle = -1;
  }
  return *this;
}

HeldFolder::~HeldFolder() { LetGo(*this); }

ErrorNumber LookAtWorkingFolder(EntryFacts& facts, std::string& real_path) {
  // The working folder held first, then named by its handle: the name is
  // the one of the folder held.
  HeldFolder here;
  if (ErrorNumber e = HoldFolderAt(L".", here); e != kOk) return e;
  const std::wstring path = PathOfHandle(H(here));
  if (path.empty()) return Win32FailureOnTheWay();
  real_path = RealPathText(path);
  facts = here.facts;
  return kOk;
}

ErrorNumber CopyFolder(const HeldFolder& folder, HeldFolder& out) {
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), H(folder), GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
    return Win32FailureOnTheWay();
  out = HeldFolder{};
  out.handle = Held(copy);
  out.facts = folder.facts;
  return kOk;
}

ErrorNumber FindName(const HeldFolder& in, std::string_view dos_name, std::string& host_name, EntryFacts& facts) {
  // Windows' names are UTF-16: a DOS name's letters above 127 are their
  // code page 437 glyphs. The file system matches names as it does (without
  // regard to case, short names too): the entry it finds gives its own name.
  host_name = Cp437ToUtf8(dos_name);
  facts = EntryFacts{};
  if (host_name.find_first_of("*?") != std::string::npos) return kOk;  // a wildcard names no entry
  const std::wstring path = PathIn(in, host_name);
  if (path.empty()) return Win32FailureOnTheWay();
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME) return kOk;
    return Win32FailureOnTheWay();
  }
  FindClose(find);
  host_name = Utf8OfWide(data.cFileName);
  return FactsAt(in, host_name, facts);
}

ErrorNumber LookAgain(const HeldFolder& in, const std::string& name, EntryFacts& facts) { return FactsAt(in, name, facts); }

ErrorNumber EnterAsWorkingFolder(const HeldFolder& folder) {
  std::wstring path = PathOfHandle(H(folder));
  // The working folder is taken without the long-path prefix, which some
  // programs started from it would not understand.
  if (path.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\UNC\\") && path.size() - 4 < MAX_PATH) path.erase(0, 4);
  if (path.empty() || SetCurrentDirectoryW(path.c_str()) == 0) return Win32FailureOnTheWay();
  return kOk;
}

// Windows cannot flush a folder's entries: a rename is on the disk when the
// file system writes its journal (MOVEFILE_WRITE_THROUGH asks it at once).
ErrorNumber FlushFolder(const HeldFolder&) { return kOk; }

ErrorNumber ListFolder(const HeldFolder& folder, std::vector<std::string>& names) {
  names.clear();
  return ForEachName(folder, [&](std::string name) { names.push_back(std::move(name)); });
}

ErrorNumber RemoveName(const HeldFolder& in, const std::string& name) {
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  EntryFacts facts;
  if (ErrorNumber e = FactsAt(in, name, facts); e != kOk) return e;
  // A link to a folder (a junction, a folder's symbolic link) is removed
  // as a folder is, the link alone.
  const bool folder_link = facts.kind == EntryKind::Link &&
                           (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((folder_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) != 0) return kOk;
  // The running program's own file cannot go while it runs: it is moved out
  // of the folder now and removed once the program has ended.
  if (GetLastError() == ERROR_ACCESS_DENIED && IsOwnProgram(facts.identity)) return RemoveOwnProgram(path);
  return Win32Failure(HostOp::Other);
}

ErrorNumber RemoveEmptyFolder(const HeldFolder& in, const std::string& name, const FileIdentity& expected) {
  EntryFacts now;
  if (ErrorNumber e = FactsAt(in, name, now); e != kOk) return e;
  if (now.kind != EntryKind::Folder || !(now.identity == expected))
    return NoteReason(kAccessDenied, "Access denied (the folder changed under its name)");
  const std::wstring path = PathIn(in, name);
  return RemoveDirectoryW(path.c_str()) != 0 ? kOk : Win32FailureOnTheWay();
}

ErrorNumber RenameEntry(const HeldFolder& from, const std::string& from_name, const HeldFolder& to,
                        const std::string& to_name, RenameMode mode, bool& unsupported) {
  unsupported = false;
  // Windows cannot trade two names in one step.
  if (mode == RenameMode::Exchange) {
    unsupported = true;
    return kOk;
  }
  const std::wstring source = PathIn(from, from_name), target = PathIn(to, to_name);
  if (source.empty() || target.empty()) return Win32FailureOnTheWay();
  // On the disk before the call returns, as far as the file system lets a
  // program ask it.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (mode == RenameMode::Replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(source.c_str(), target.c_str(), flags) != 0) return kOk;
  return Win32Failure(HostOp::Other);
}

LockResult LockFolder(const HeldFolder& folder, HeldFolder& lock) {
  // Named by the folder's identity, so that every run that holds the same
  // folder by whatever name meets the same lock; released by the system
  // when the process ends, however it ends.
  const std::wstring id = L"kmsetup-folder-" + std::to_wstring(folder.facts.identity.device) + L"-" +
                          std::to_wstring(folder.facts.identity.index);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\" + id).c_str());
  if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + id).c_str());
  if (mutex == nullptr) return LockResult::Unlockable;
  const DWORD taken = WaitForSingleObject(mutex, 0);
  if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return taken == WAIT_TIMEOUT ? LockResult::Busy : LockResult::Unlockable;
  }
  lock = HeldFolder{};
  lock.handle = Held(mutex);
  lock.facts = folder.facts;
  lock.facts.kind = kLockKind;
  return LockResult::Locked;
}
