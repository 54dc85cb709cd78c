// Reparse points on Windows (symbolic links and junctions): followed by the
// system, each one met on a way judged by the link rule before a write may
// go through it.
#include <windows.h>
#include <aclapi.h>

#include <cerrno>
#include <string>

#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"
#include "platform/host/last_failure.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_entries.h"

namespace {

// The owner of what `h` is open on; false where the host will not say.
bool OwnerOf(HANDLE h, PSID& owner, PSECURITY_DESCRIPTOR& descriptor) {
  return GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                         &descriptor) == ERROR_SUCCESS &&
         owner != nullptr;
}

bool OwnedByTheSystem(PSID owner) {
  return IsWellKnownSid(owner, WinLocalSystemSid) != 0 || IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0;
}

// The folder that holds what `h` is open on, and its name there.
[[nodiscard]] ErrorNumber ParentOf(HANDLE h, HeldFolder& parent, std::string& name) {
  const std::wstring path = PathOfHandle(h);
  const std::size_t cut = path.find_last_of(L'\\');
  if (path.empty() || cut == std::wstring::npos) return Win32FailureOnTheWay();
  std::wstring folder = path.substr(0, cut);
  if (folder.size() == 6 && folder.starts_with(L"\\\\?\\")) folder += L'\\';  // \\?\C: is the drive's root
  name = Utf8OfWide(std::wstring_view(path).substr(cut + 1));
  return HoldFolderAt(folder, parent);
}

}  // namespace

bool LinkKeepsTheRule(HANDLE link, HANDLE end) {
  PSID link_owner = nullptr, end_owner = nullptr;
  PSECURITY_DESCRIPTOR link_descriptor = nullptr, end_descriptor = nullptr;
  bool keeps = false;
  if (OwnerOf(link, link_owner, link_descriptor)) {
    keeps = OwnedByTheSystem(link_owner) ||
            (end != INVALID_HANDLE_VALUE && OwnerOf(end, end_owner, end_descriptor) && EqualSid(link_owner, end_owner) != 0);
  }
  if (link_descriptor != nullptr) LocalFree(link_descriptor);
  if (end_descriptor != nullptr) LocalFree(end_descriptor);
  return keeps;
}

ErrorNumber EnterFolder(const HeldFolder& in, const std::string& name, HeldFolder& out, bool& safe_for_writing) {
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  HANDLE step = OpenForLooking(path, false);
  if (step == INVALID_HANDLE_VALUE) return Win32FailureOnTheWay();
  EntryFacts facts;
  if (ErrorNumber e = FactsOfHandle(step, facts); e != kOk) {
    CloseHandle(step);
    return e;
  }
  if (facts.kind == EntryKind::Folder) return HoldOpenedFolder(step, out);
  if (facts.kind != EntryKind::Link) {
    CloseHandle(step);
    return NoteHostFailure(kPathNotFound, ENOTDIR);
  }
  // A link: the system follows it (and those it leads through) to its end.
  const ErrorNumber entered = HoldFolderAt(path, out);
  if (entered == kOk && !LinkKeepsTheRule(step, H(out))) safe_for_writing = false;
  CloseHandle(step);
  return entered;
}

ErrorNumber FollowLink(const HeldFolder& in, const std::string& name, LinkEnd& end) {
  end = LinkEnd{};
  const std::wstring path = PathIn(in, name);
  if (path.empty()) return Win32FailureOnTheWay();
  HANDLE link = OpenForLooking(path, false);
  if (link == INVALID_HANDLE_VALUE) return Win32FailureOnTheWay();
  EntryFacts facts;
  if (ErrorNumber e = FactsOfHandle(link, facts); e != kOk || facts.kind != EntryKind::Link) {
    CloseHandle(link);
    if (e != kOk) return e;
    // No link any more: the entry is what it is now.
    if (ErrorNumber c = CopyFolder(in, end.folder); c != kOk) return c;
    end.name = name;
    end.facts = facts;
    return kOk;
  }
  HANDLE target = OpenForLooking(path, true);
  if (target == INVALID_HANDLE_VALUE) {
    // A link that leads nowhere: nothing is made at its end.
    const ErrorNumber error = Win32FailureOnTheWay();
    CloseHandle(link);
    return error;
  }
  end.safe_for_writing = LinkKeepsTheRule(link, target);
  CloseHandle(link);
  ErrorNumber error = FactsOfHandle(target, end.facts);
  if (error == kOk && end.facts.kind == EntryKind::Folder) {
    // It ends at a folder: that folder itself, without a name.
    error = HoldOpenedFolder(target, end.folder);
    return error;
  }
  if (error == kOk) error = ParentOf(target, end.folder, end.name);
  CloseHandle(target);
  return error;
}

ErrorNumber HoldHostFolder(std::string_view host_path, HeldFolder& out, std::string& real_path) {
  // The sysop's own setting: its links are followed as the host follows
  // them, and the path the folder has without them is kept as its real one.
  if (host_path.empty()) return NoteHostFailure(kPathNotFound, ENOENT);
  const std::wstring given = WideOfUtf8(host_path);
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) return Win32FailureOnTheWay();
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return Win32FailureOnTheWay();
  full.resize(n);
  if (ErrorNumber e = HoldFolderAt(full, out); e != kOk) return e;
  const std::wstring final_path = PathOfHandle(H(out));
  if (final_path.empty()) return Win32FailureOnTheWay();
  real_path = RealPathText(final_path);
  return kOk;
}
