// Standard output and error on Windows: bytes as they are (never the C
// runtime's text mode, which would turn LF into CR LF), and UTF-16 text on a
// console, which takes no UTF-8.
#include "platform/host/std_streams.h"
#include "platform/term/plain_output.h"

#include <windows.h>

#include "platform/term/break_request.h"
#include "platform/win32/control_handler.h"
#include "platform/win32/wide_text.h"

namespace {

// A pipe takes this much at once; between two writes the break is looked at.
constexpr std::size_t kChunk = 4096;

void WriteAllTo(DWORD which, std::string_view text, bool give_up_on_break) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode) != 0) {
    const std::wstring wide = WideOfUtf8(text);
    DWORD done = 0;
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr);
    return;
  }
  while (!text.empty()) {
    if (give_up_on_break && BreakRequested()) return;
    const DWORD chunk = static_cast<DWORD>(text.size() < kChunk ? text.size() : kChunk);
    DWORD done = 0;
    if (WriteFile(h, text.data(), chunk, &done, nullptr) == 0 || done == 0) return;
    text.remove_prefix(done);
  }
}

}  // namespace

void WriteStandardOutput(std::string_view text) { WriteAllTo(STD_OUTPUT_HANDLE, text, false); }
void WriteStandardError(std::string_view text) { WriteAllTo(STD_ERROR_HANDLE, text, false); }

// Ctrl-C and Ctrl-Break of the console the run was started in, or its
// close, are the break, as the signals are elsewhere.
void PlainOutputOpen() { (void)InstallControlHandler(); }

void PlainOutputWrite(std::string_view bytes) { WriteAllTo(STD_OUTPUT_HANDLE, bytes, true); }
