// The process on Windows: its number, the others', its environment (in
// UTF-8, from the wide one), a pause that a break cuts short.
#include <windows.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/dos/held_folder.h"
#include "platform/win32/control_handler.h"
#include "platform/win32/wide_text.h"

long ProcessNumber() { return static_cast<long>(GetCurrentProcessId()); }

bool ProcessIsGone(long number) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(number));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

const char* EnvironmentValue(const char* name) {
  const wchar_t* value = _wgetenv(WideOfUtf8(name).c_str());
  if (value == nullptr) return nullptr;
  // Kept for the run, as getenv's own values are.
  static std::map<std::string, std::string> values;
  std::string& kept = values[name];
  kept = Utf8OfWide(value);
  return kept.c_str();
}

void WaitBriefly() {
  HANDLE wake = BreakWakeEvent();
  if (wake == nullptr) {
    Sleep(100);
    return;
  }
  // The wake event is the key wait's: given back, so that it still sees the break.
  if (WaitForSingleObject(wake, 100) == WAIT_OBJECT_0) SetEvent(wake);
}

void DefaultDriveRoots(std::array<std::string, 26>& roots) {
  // The drives the system has; a letter whose root cannot be held (a
  // reader without a disc) is left out when the table is set up, without
  // the system's box asking to insert one.
  SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const DWORD letters = GetLogicalDrives();
  for (int d = 0; d < 26; ++d) {
    if ((letters & (1u << d)) == 0) continue;
    const std::string root = std::string(1, static_cast<char>('A' + d)) + ":\\";
    const UINT type = GetDriveTypeW(WideOfUtf8(root).c_str());
    if (type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR) roots[d] = root;
  }
}

bool ProcessorHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
