#include "platform/console.h"

#include <deque>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/terminal.h"
#include "platform/terminal_view.h"

namespace {

struct ConsoleState {
  Screen screen;
  TerminalView view;
  KeyDecoder decoder;
  bool on_terminal = false;
  bool closed = false;
  std::uint8_t pending_code = 0;  // PC key code still to deliver; 0 none
  std::deque<Key> keys;           // decoded, not yet read
  std::string test_keys;          // the keyboard of a console without terminal
  void (*break_action)() = nullptr;
  int hold = 0;               // >0: drawing waits for the end of the text
  bool draw_pending = false;
};

ConsoleState g;

constexpr std::uint8_t kCtrlU = 21;  // erases the whole typed line

void StartAfresh(bool on_terminal) {
  void (*action)() = g.break_action;
  g = ConsoleState{};
  g.break_action = action;
  g.on_terminal = on_terminal;
  ClearBreakRequest();
}

void Draw() {
  if (!g.on_terminal || g.closed) return;
  if (g.hold > 0) {
    g.draw_pending = true;
    return;
  }
  g.draw_pending = false;
  const bool resized = TerminalTakeResize();
  const bool continued = TerminalTakeContinued();
  if (resized || continued) {
    int rows = 0, cols = 0;
    TerminalSize(rows, cols);
    ResizeView(g.view, rows, cols);
  }
  // While the program was stopped, the shell may have drawn over the screen.
  if (continued) g.view.known = false;
  std::string bytes = RenderView(g.view, g.screen);
  // A write that failed leaves the terminal unknown: draw it all next time.
  if (!bytes.empty() && !TerminalWrite(bytes)) g.view.known = false;
  TerminalNoteLineStart(g.screen.col == 1);
}

void DiscardTypedAhead() {
  if (g.on_terminal) TerminalFlushInput();
  DecoderReset(g.decoder);
  g.keys.clear();
  g.test_keys.clear();
  g.pending_code = 0;
}

void PutChars(std::string_view text) {
  for (char c : text) ScreenPut(g.screen, static_cast<std::uint8_t>(c));
}

void ActOnBreak() {
  if (!BreakRequested()) return;
  g.hold = 0;
  ClearBreakRequest();
  DiscardTypedAhead();
  PutChars("^C\r\n");
  Draw();
  if (g.break_action) g.break_action();
}

// One write operation: drawn before it returns, then the break test.
void WriteOperation(std::string_view text, bool line_break) {
  PutChars(text);
  if (line_break) PutChars("\r\n");
  Draw();
  ActOnBreak();
}

void Decoded(const std::vector<Key>& keys) { g.keys.insert(g.keys.end(), keys.begin(), keys.end()); }

void ReadTerminalKeys() {
  std::uint8_t buf[256];
  const int timeout = DecoderMidSequence(g.decoder) ? kEscapeWaitMs : -1;
  const int n = TerminalRead(buf, sizeof buf, timeout);
  std::vector<Key> keys;
  if (n > 0) {
    for (int i = 0; i < n; ++i) DecodeByte(g.decoder, buf[i], keys);
  } else if (n == 0) {
    DecodeTimeout(g.decoder, keys);
  }
  Decoded(keys);
  Draw();  // woken by a resize: redraw while waiting
}

// Without a terminal the queued bytes are all typed at once, then the wait
// runs out; an empty keyboard answers Enter, so that no wait can hang.
void ReadTestKeys() {
  std::vector<Key> keys;
  for (char c : g.test_keys) DecodeByte(g.decoder, static_cast<std::uint8_t>(c), keys);
  g.test_keys.clear();
  if (DecoderMidSequence(g.decoder)) DecodeTimeout(g.decoder, keys);
  if (keys.empty()) keys.push_back(Key{Key::Char, 13});
  Decoded(keys);
}

Key NextKey() {
  for (;;) {
    if (BreakRequested()) {
      ActOnBreak();
      continue;
    }
    if (!g.keys.empty()) {
      Key key = g.keys.front();
      g.keys.pop_front();
      if (key.kind != Key::Break) return key;
      SetBreakRequest();
      continue;
    }
    if (g.on_terminal) {
      ReadTerminalKeys();
    } else {
      ReadTestKeys();
    }
  }
}

}  // namespace

bool ConsoleInit() {
  if (!TerminalOpen()) return false;
  StartAfresh(true);
  int rows = 0, cols = 0;
  TerminalSize(rows, cols);
  ResizeView(g.view, rows, cols);
  TerminalTakeResize();
  g.decoder.quit_char = TerminalQuitChar();
  g.decoder.linux_console = TerminalIsLinuxConsole();
  return true;
}

void ConsoleInitHeadless() { StartAfresh(false); }

void QueueTestKeys(std::string_view bytes) { g.test_keys.append(bytes); }

void ClearScreen() {
  ScreenClear(g.screen);
  Draw();
}

void SetForeground(int colour) { g.screen.fg = static_cast<std::uint8_t>(colour & 0x0F); }

void MoveCursor(std::uint8_t col, std::uint8_t row) {
  ScreenMoveCursor(g.screen, col, row);
  Draw();
}

std::uint8_t CursorRow() { return static_cast<std::uint8_t>(g.screen.row); }

void WriteText(std::string_view text) { WriteOperation(text, false); }

void WriteLine(std::string_view text) { WriteOperation(text, true); }

std::uint8_t GetKey() {
  std::uint8_t result = 0;
  if (g.pending_code != 0) {
    result = g.pending_code;
    g.pending_code = 0;
  } else {
    Key key = NextKey();
    if (key.kind == Key::Extended) {
      g.pending_code = key.code;
    } else {
      result = key.code;
    }
  }
  ActOnBreak();
  return result;
}

std::string ReadLine() {
  std::string line;
  for (;;) {
    g.pending_code = 0;
    const std::uint8_t key = GetKey();
    if (key == 13) {
      WriteOperation("\r\n", false);
      return line;
    }
    if (key == 8) {
      if (!line.empty()) {
        line.pop_back();
        WriteOperation("\b \b", false);
      }
    } else if (key == kCtrlU) {
      std::string erase;
      for (std::size_t i = 0; i < line.size(); ++i) erase += "\b \b";
      line.clear();
      if (!erase.empty()) WriteOperation(erase, false);
    } else if (key >= 32 && line.size() < kReadLineMax) {
      line += static_cast<char>(key);
      WriteOperation(std::string_view(line).substr(line.size() - 1), false);
    }
  }
}

void SetBreakAction(void (*action)()) { g.break_action = action; }

void ConsoleHoldDrawing() { ++g.hold; }

void ConsoleDrawHeld() {
  if (g.hold > 0 && --g.hold == 0 && g.draw_pending) Draw();
}

void ConsoleClose() {
  if (!g.on_terminal || g.closed) return;
  g.hold = 0;
  Draw();
  g.view.sgr_fg = -1;  // the cursor move after the reset may rewrite no coloured cell
  std::string bytes = "\x1b[0m" + CursorToModel(g.view, g.screen);
  TerminalWrite(bytes);
  TerminalRestore();
  g.closed = true;
}

void ConsoleFinalLineBreak(bool stdout_wrote_line) {
  if (!g.on_terminal) return;
  // Before the first drawing the terminal shows what the shell left: a
  // fresh line.
  bool at_line_start = !g.view.known || g.screen.col == 1;
  if (stdout_wrote_line && StdoutIsTerminal()) at_line_start = true;
  if (!at_line_start) TerminalWrite("\r\n");
}

const Screen& ConsoleScreen() { return g.screen; }
