#include "platform/win32/own_program.h"

#include <windows.h>

#include <string>

#include "platform/host/last_failure.h"
#include "platform/win32/win32_entries.h"

namespace {

std::wstring OwnProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.assign(path.size() * 4, L'\0');
  }
  return {};
}

// A path as the command interpreter takes it: without the long-path prefix.
std::wstring ForTheShell(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) path.erase(0, 4);
  return path;
}

}  // namespace

bool IsOwnProgram(const FileIdentity& identity) {
  const std::wstring path = OwnProgramPath();
  if (path.empty()) return false;
  HANDLE h = OpenForLooking(path, true);
  if (h == INVALID_HANDLE_VALUE) return false;
  EntryFacts facts;
  const bool same = FactsOfHandle(h, facts) == kOk && facts.identity == identity;
  CloseHandle(h);
  return same;
}

ErrorNumber RemoveOwnProgram(const std::wstring& path) {
  const std::wstring file = ForTheShell(path);
  const std::wstring folder = file.substr(0, file.find_last_of(L'\\'));
  wchar_t system[MAX_PATH + 1] = {};
  if (GetSystemDirectoryW(system, MAX_PATH) == 0) return Win32Failure(HostOp::Other);
  const std::wstring shell = std::wstring(system) + L"\\cmd.exe";
  // The system's command interpreter, without a window, in a folder of its
  // own: after a second it removes the file (and a second later once more,
  // should the program still be ending), then the folder if it is empty.
  const std::wstring quoted = L"\"" + file + L"\"";
  const std::wstring wait = L"ping -n 2 127.0.0.1 >nul";
  std::wstring command = L"\"" + shell + L"\" /d /q /c " + wait + L" & del /f " + quoted + L" 2>nul & " + wait +
                         L" & del /f " + quoted + L" 2>nul & rmdir \"" + folder + L"\" 2>nul";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(shell.c_str(), command.data(), nullptr, nullptr, FALSE,
                     CREATE_NO_WINDOW | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, system, &startup,
                     &process) == 0)
    return NoteReason(kAccessDenied, "Access denied (the running program, and no command interpreter to remove it)");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return kOk;
}
