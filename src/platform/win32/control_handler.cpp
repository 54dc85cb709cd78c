#include "platform/win32/control_handler.h"

#include <atomic>

#include "platform/term/break_request.h"

namespace {

std::atomic<bool> g_break{false};
// Set with every break and never cleared.
std::atomic<bool> g_ending{false};
HANDLE g_wake = nullptr;
std::atomic<bool> g_ctrl_c_is_key{false};
std::atomic<int> g_ctrl_c_keys{0};

// How long the handler holds a closing console open for the stop to run:
// the system ends the process 5 s after the close event in any case.
constexpr DWORD kCloseGraceMs = 4500;

}  // namespace

BOOL WINAPI ControlEventHandler(DWORD event) {
  if (event == CTRL_C_EVENT && g_ctrl_c_is_key.load()) {
    ++g_ctrl_c_keys;
    SetEvent(g_wake);
    return TRUE;
  }
  SetBreakRequest();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The process ends once the handler returns: the main thread's stop
    // (the clean-up, the console restored) ends it first.
    Sleep(kCloseGraceMs);
  }
  return TRUE;
}

bool InstallControlHandler() {
  static bool installed = false;
  if (installed) return true;
  if (g_wake == nullptr) g_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  installed = g_wake != nullptr && SetConsoleCtrlHandler(ControlEventHandler, TRUE) != 0;
  return installed;
}

HANDLE BreakWakeEvent() { return g_wake; }

bool RunEnding() { return g_ending.load(); }

void CtrlCIsAKey(bool is_key) { g_ctrl_c_is_key.store(is_key); }

int TakeCtrlCKeys() { return g_ctrl_c_keys.exchange(0); }

bool BreakRequested() { return g_break.load(); }

void SetBreakRequest() {
  g_break.store(true);
  g_ending.store(true);
  if (g_wake != nullptr) SetEvent(g_wake);
}

void ClearBreakRequest() { g_break.store(false); }
