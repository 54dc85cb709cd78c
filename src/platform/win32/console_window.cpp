// The Windows console as the console's device, through the classic console
// API: the model's cells written into the console's buffer, keys read as
// key records. (The console's own escape-sequence mode is not used: wine
// draws it garbled, and older consoles lack it.)
#include "platform/term/console_device.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "platform/charset/cp437.h"
#include "platform/host/last_failure.h"
#include "platform/term/break_request.h"
#include "platform/term/key_records.h"
#include "platform/win32/control_handler.h"
#include "platform/win32/win32_errors.h"

namespace {

constexpr const char* kConsoleName = "CON";

struct ConsoleWindow {
  HANDLE in = INVALID_HANDLE_VALUE, out = INVALID_HANDLE_VALUE;
  DWORD saved_in_mode = 0, saved_out_mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO saved{};
  CONSOLE_CURSOR_INFO saved_cursor{};
  bool active = false;  // our modes are set

  WORD background = 0;         // attribute bits 4-7, kept from the start
  SMALL_RECT window{};         // the buffer's visible part, where the screen is drawn
  int rows = 25, cols = 80;    // the window's size
  int top = 0;                 // model row (0-based) on the window's first row
  bool known = false;          // false: the window shows something else (start, resize)
  bool resized = false;        // a resize came in with the keys
  // What the window shows, by window row: min(rows, 25) x 80 cells.
  std::array<std::array<Cell, kScreenCols>, kScreenRows> shown{};
  unsigned bells_rung = 0;
  wchar_t glyph[256] = {};     // the character each code shows as

  ErrorNumber failure = kOk;   // the DOS number of a console call that failed, not yet taken
  DWORD failure_code = 0;
};

ConsoleWindow con;

int VisibleRows() { return std::min(con.rows, kScreenRows); }
int VisibleCols() { return std::min(con.cols, kScreenCols); }

void Failed(ErrorNumber error) {
  if (RunEnding() || con.failure != kOk) return;
  con.failure = error;
  con.failure_code = GetLastError();
}

void TakeWindowSize() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(con.out, &info) == 0) return;
  con.window = info.srWindow;
  con.rows = std::max(1, info.srWindow.Bottom - info.srWindow.Top + 1);
  con.cols = std::max(1, info.srWindow.Right - info.srWindow.Left + 1);
}

WORD AttributeOf(const Cell& c) { return static_cast<WORD>(con.background | (c.fg & 0x0F)); }

// Blanks the whole window in the background kept from the start.
void ClearWindow() {
  const DWORD width = static_cast<DWORD>(con.cols);
  DWORD done = 0;
  for (int r = 0; r < con.rows; ++r) {
    const COORD at{con.window.Left, static_cast<SHORT>(con.window.Top + r)};
    if (FillConsoleOutputCharacterW(con.out, L' ', width, at, &done) == 0 ||
        FillConsoleOutputAttribute(con.out, static_cast<WORD>(con.background | 7), width, at, &done) == 0) {
      Failed(kWriteFault);
      return;
    }
  }
}

// Writes model row `model_row` into window row `row`, the cells that differ
// from what it shows.
bool DrawRow(const Screen& screen, int row, int model_row) {
  const auto& cells = screen.cells[static_cast<std::size_t>(model_row)];
  auto& shown = con.shown[static_cast<std::size_t>(row)];
  const int width = VisibleCols();
  int first = 0, last = width - 1;
  if (con.known) {
    while (first < width && cells[first] == shown[first]) ++first;
    if (first == width) return true;
    while (last > first && cells[last] == shown[last]) --last;
  }
  CHAR_INFO line[kScreenCols];
  for (int c = first; c <= last; ++c) {
    line[c - first].Char.UnicodeChar = con.glyph[cells[c].ch];
    line[c - first].Attributes = AttributeOf(cells[c]);
  }
  const SHORT y = static_cast<SHORT>(con.window.Top + row);
  SMALL_RECT region{static_cast<SHORT>(con.window.Left + first), y, static_cast<SHORT>(con.window.Left + last), y};
  const COORD size{static_cast<SHORT>(last - first + 1), 1};
  if (WriteConsoleOutputW(con.out, line, size, COORD{0, 0}, &region) == 0) {
    Failed(kWriteFault);
    return false;
  }
  std::copy(cells.begin() + first, cells.begin() + last + 1, shown.begin() + first);
  return true;
}

void PlaceCursor(const Screen& screen) {
  const int col = std::min(screen.col - 1, VisibleCols() - 1);
  const int row = std::clamp(screen.row - 1 - con.top, 0, VisibleRows() - 1);
  const COORD at{static_cast<SHORT>(con.window.Left + col), static_cast<SHORT>(con.window.Top + row)};
  if (SetConsoleCursorPosition(con.out, at) == 0) Failed(kWriteFault);
}

void RingBells(const Screen& screen) {
  // A few at most: a burst of bells is one to the ear.
  unsigned ring = std::min(screen.bells - con.bells_rung, 3u);
  con.bells_rung = screen.bells;
  DWORD done = 0;
  while (ring-- > 0) {
    if (WriteConsoleW(con.out, L"\a", 1, &done, nullptr) == 0) Failed(kWriteFault);
  }
}

void RestoreModes() {
  if (!con.active) return;
  con.active = false;
  CtrlCIsAKey(false);
  SetConsoleTextAttribute(con.out, con.saved.wAttributes);
  SetConsoleCursorInfo(con.out, &con.saved_cursor);
  SetConsoleMode(con.in, con.saved_in_mode);
  SetConsoleMode(con.out, con.saved_out_mode);
}

void CloseHandles(ConsoleWindow& c) {
  if (c.in != INVALID_HANDLE_VALUE) CloseHandle(c.in);
  if (c.out != INVALID_HANDLE_VALUE) CloseHandle(c.out);
  c.in = c.out = INVALID_HANDLE_VALUE;
}

// The console itself, whatever standard input and output are.
HANDLE OpenConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

}  // namespace

bool DeviceOpen() {
  if (con.active) return true;
  ConsoleWindow c;
  c.in = OpenConsole(L"CONIN$");
  c.out = OpenConsole(L"CONOUT$");
  const bool ready = c.in != INVALID_HANDLE_VALUE && c.out != INVALID_HANDLE_VALUE &&
                     GetConsoleMode(c.in, &c.saved_in_mode) != 0 && GetConsoleMode(c.out, &c.saved_out_mode) != 0 &&
                     GetConsoleScreenBufferInfo(c.out, &c.saved) != 0 && GetConsoleCursorInfo(c.out, &c.saved_cursor) != 0;
  // Keys one at a time without echo; Ctrl-C a key (only Ctrl-Break and the
  // window's close stay events); resizes reported among the keys.
  const DWORD in_mode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS | (c.saved_in_mode & ENABLE_QUICK_EDIT_MODE);
  // The bell and the last line break go through the console's own output.
  const DWORD out_mode = (c.saved_out_mode | ENABLE_PROCESSED_OUTPUT) & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT);
  if (!ready || !InstallControlHandler() || SetConsoleMode(c.in, in_mode) == 0) {
    CloseHandles(c);
    return false;
  }
  SetConsoleMode(c.out, out_mode);  // a console that keeps its own output mode draws the same
  // A look at the input before anything is drawn: wine takes its terminal
  // out of the shell's echoing mode only once the input is looked at, and a
  // key typed ahead would be echoed into the screen.
  INPUT_RECORD ahead;
  DWORD waiting = 0;
  PeekConsoleInputW(c.in, &ahead, 1, &waiting);
  c.background = static_cast<WORD>(c.saved.wAttributes & 0xF0);
  for (int code = 0; code < 256; ++code) {
    const std::string_view utf8 = Cp437Glyph(static_cast<std::uint8_t>(code));
    wchar_t wide[2] = {L' ', 0};
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide, 2);
    c.glyph[code] = code == 0 ? L' ' : wide[0];
  }
  c.active = true;
  con = c;
  CtrlCIsAKey(true);
  TakeWindowSize();
  CONSOLE_CURSOR_INFO visible = con.saved_cursor;
  visible.bVisible = TRUE;
  SetConsoleCursorInfo(con.out, &visible);
  static bool registered = false;
  if (!registered) registered = std::atexit(RestoreModes) == 0;
  return true;
}

void DeviceDraw(const Screen& screen) {
  if (!con.active) return;
  if (con.resized) {
    con.resized = false;
    const SMALL_RECT before = con.window;
    TakeWindowSize();
    if (before.Left != con.window.Left || before.Top != con.window.Top || before.Right != con.window.Right ||
        before.Bottom != con.window.Bottom)
      con.known = false;
  }
  // The top rows until the cursor goes below them, then the rows ending with it.
  const int top = std::max(0, screen.row - VisibleRows());
  if (!con.known) ClearWindow();
  con.top = top;
  for (int r = 0; r < VisibleRows(); ++r) {
    if (!DrawRow(screen, r, top + r)) {
      con.known = false;  // drawn whole next time
      return;
    }
  }
  con.known = true;
  RingBells(screen);
  PlaceCursor(screen);
}

void DeviceReadKeys(std::vector<Key>& out) {
  if (!con.active || BreakRequested()) return;
  HANDLE waits[2] = {con.in, BreakWakeEvent()};
  const DWORD ready = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  for (int n = TakeCtrlCKeys(); n > 0; --n) out.push_back(Key{Key::Char, 3});
  if (ready == WAIT_OBJECT_0 + 1) return;
  if (ready != WAIT_OBJECT_0) {
    Failed(kReadFault);
    return;
  }
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (ReadConsoleInputW(con.in, records, 64, &n) == 0) {
    Failed(kReadFault);
    return;
  }
  for (DWORD i = 0; i < n; ++i) {
    const INPUT_RECORD& r = records[i];
    if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      con.resized = true;
    } else if (r.EventType == KEY_EVENT) {
      const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
      ConsoleKeyRecord record;
      record.key_down = k.bKeyDown != 0;
      record.repeat = k.wRepeatCount;
      record.virtual_key = k.wVirtualKeyCode;
      record.scan_code = k.wVirtualScanCode;
      record.unicode = static_cast<char16_t>(k.uChar.UnicodeChar);
      record.control_state = k.dwControlKeyState;
      KeysOfRecord(record, out);
    }
  }
}

void DeviceDiscardInput() {
  if (!con.active) return;
  FlushConsoleInputBuffer(con.in);
  (void)TakeCtrlCKeys();
}

ErrorNumber DeviceTakeFailure() {
  const ErrorNumber error = con.failure;
  con.failure = kOk;
  if (error != kOk) {
    BeginOperation(kConsoleName);
    (void)NoteWin32Failure(error, con.failure_code);  // the number is the one returned below
  }
  return error;
}

void DeviceClose(const Screen& screen) {
  if (!con.active) return;
  PlaceCursor(screen);
  RestoreModes();
}

void DeviceFinalLineBreak(const Screen& screen, bool stdout_wrote_line) {
  if (con.out == INVALID_HANDLE_VALUE) return;
  bool at_line_start = !con.known || screen.col == 1;
  DWORD mode = 0;
  if (stdout_wrote_line && GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0) at_line_start = true;
  DWORD done = 0;
  if (!at_line_start) WriteConsoleW(con.out, L"\r\n", 2, &done, nullptr);
}
