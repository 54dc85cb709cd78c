#pragma once
// What the Windows files of held_folder.h share; those files only. Win32
// has no calls relative to a held folder: a name is reached by the folder's
// final path (taken from its handle, so it is where the folder is now) and
// the name, and what was reached is checked by its identity where it
// matters.
#include <windows.h>

#include <string>

#include "platform/dos/held_folder.h"
#include "platform/dos/host_errors.h"

inline HANDLE H(const HeldFolder& folder) { return reinterpret_cast<HANDLE>(folder.handle); }
inline HANDLE H(const HeldFile& file) { return reinterpret_cast<HANDLE>(file.handle); }
inline std::intptr_t Held(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// Every handle the layer opens lets others read, write, rename and remove,
// as a POSIX descriptor would: a file of ours open is never in the way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The DOS number for the Win32 call that just failed (GetLastError), its
// reason noted as the errno that means the same.
[[nodiscard]] ErrorNumber Win32Failure(HostOp op);
// The same for a failure on the way to an entry, or of a folder itself.
[[nodiscard]] ErrorNumber Win32FailureOnTheWay();

// The final path of what `h` is open on, "\\?\C:\..." (long paths, and no
// DOS device names in the way); empty where the host will not say.
std::wstring PathOfHandle(HANDLE h);
// The path of `name` in the folder `in`; empty where the folder's is unknown.
std::wstring PathIn(const HeldFolder& in, const std::string& name);
// A final path as the program shows and compares host paths: UTF-8, "/"
// between names, without the "\\?\" (C:/LORD; a drive's root is C:).
std::string RealPathText(const std::wstring& final_path);

// Opens `path` without following a reparse point at its end, for looking only.
HANDLE OpenForLooking(const std::wstring& path, bool follow);

// What `h` is open on.
[[nodiscard]] ErrorNumber FactsOfHandle(HANDLE h, EntryFacts& facts);
// What `name` of `in` is, a link itself (kind Absent where no such entry is).
[[nodiscard]] ErrorNumber FactsAt(const HeldFolder& in, const std::string& name, EntryFacts& facts);

// Takes a folder handle just opened, with its facts; closes it where they
// cannot be looked up or it is no folder (3).
[[nodiscard]] ErrorNumber HoldOpenedFolder(HANDLE h, HeldFolder& out);
// Opens the folder at `path`, following links as the host does.
[[nodiscard]] ErrorNumber HoldFolderAt(const std::wstring& path, HeldFolder& out);

// The link rule on Windows: a write may go through a reparse point only
// where SYSTEM or the Administrators own it, or its owner also owns what it
// leads to.
bool LinkKeepsTheRule(HANDLE link, HANDLE end);
