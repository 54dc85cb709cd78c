#include "platform/term/console_primitives.h"

#include <deque>
#include <vector>

#include "platform/charset/cp437.h"
#include "platform/term/break_signals.h"
#include "platform/term/key_decoder.h"
#include "platform/term/plain_output.h"
#include "platform/term/screen_transcript.h"
#include "platform/term/terminal.h"
#include "platform/term/terminal_charset.h"
#include "platform/term/terminal_view.h"
#include "upward_calls.h"

namespace {

struct ConsoleState {
  Screen screen;
  TerminalView view;
  KeyDecoder decoder;
  bool on_terminal = false;
  bool scripted = false;  // no terminal: the screen goes to standard output
  Transcript transcript;
  std::string plain_pending;  // rows written out, not yet sent
  bool closed = false;
  std::uint8_t pending_code = 0;  // PC key code still to deliver; 0 none
  std::deque<Key> keys;           // decoded, not yet read
  std::string test_keys;          // the keyboard of a console without terminal
  int hold = 0;               // >0: drawing waits for the end of the text
  bool draw_pending = false;
};

ConsoleState console;

constexpr std::uint8_t kCtrlU = 21;  // erases the whole typed line

void StartAfresh(bool on_terminal) {
  console = ConsoleState{};
  console.on_terminal = on_terminal;
  ClearBreakRequest();
}

void SendPlain() {
  if (console.plain_pending.empty()) return;
  PlainOutputWrite(console.plain_pending);
  console.plain_pending.clear();
}

void Transcribe() {
  if (console.scripted) TranscribeLeftRows(console.transcript, console.screen, console.plain_pending);
}

void Draw() {
  if ((!console.on_terminal && !console.scripted) || console.closed) return;
  if (console.hold > 0) {
    console.draw_pending = true;
    return;
  }
  console.draw_pending = false;
  if (console.scripted) {
    SendPlain();
    return;
  }
  const bool resized = TakeResizeSignal();
  const bool continued = TakeContinueSignal();
  if (resized || continued) {
    int rows = 0, cols = 0;
    TerminalSize(rows, cols);
    ResizeView(console.view, rows, cols);
  }
  // While the program was stopped, the shell may have drawn over the screen.
  if (continued) console.view.known = false;
  Rendering frame = RenderView(console.view, console.screen);
  console.view = std::move(frame.view);
  // A write that failed leaves the terminal unknown: draw it all next time.
  if (!frame.bytes.empty() && !TerminalWrite(frame.bytes)) console.view.known = false;
  TerminalNoteLineStart(console.screen.col == 1);
}

void DiscardTypedAhead() {
  if (console.on_terminal) TerminalFlushInput();
  DecoderReset(console.decoder);
  console.keys.clear();
  console.test_keys.clear();
  console.pending_code = 0;
}

void PutChars(std::string_view text) {
  for (char c : text) {
    ScreenPut(console.screen, static_cast<std::uint8_t>(c));
    Transcribe();
  }
}

void ActOnBreak() {
  if (!BreakRequested()) return;
  console.hold = 0;
  ClearBreakRequest();
  DiscardTypedAhead();
  PutChars("^C\r\n");
  Draw();
  if (BreakAction) BreakAction();
}

// A terminal call that failed makes the console operation fail; the
// break, where one came too, goes first.
void ActOnFailure() {
  if (!console.on_terminal || console.closed) return;
  const ErrorNumber error = TerminalTakeFailure();
  if (error != kOk && ConsoleFailureAction) ConsoleFailureAction(error);
}

// One write operation: drawn before it returns, then the break test.
void WriteOperation(std::string_view text, bool line_break) {
  PutChars(text);
  if (line_break) PutChars("\r\n");
  Draw();
  ActOnBreak();
  ActOnFailure();
}

void QueueKeys(const std::vector<Key>& keys) { console.keys.insert(console.keys.end(), keys.begin(), keys.end()); }

void ReadTerminalKeys() {
  std::uint8_t buf[256];
  const int timeout = DecoderMidSequence(console.decoder) ? kEscapeWaitMs : -1;
  const int n = TerminalRead(buf, sizeof buf, timeout);
  std::vector<Key> keys;
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      if (console.view.cp437 && buf[i] >= 0x80) {
        // The decoder takes letters outside ASCII as UTF-8.
        for (char b : Cp437Glyph(buf[i])) DecodeByte(console.decoder, static_cast<std::uint8_t>(b), keys);
      } else {
        DecodeByte(console.decoder, buf[i], keys);
      }
    }
  } else if (n == 0) {
    DecodeTimeout(console.decoder, keys);
  }
  QueueKeys(keys);
  Draw();  // woken by a resize: redraw while waiting
}

// Without a terminal the queued bytes are all typed at once, then the wait
// runs out; an empty keyboard answers Enter, so that no wait can hang.
void ReadTestKeys() {
  std::vector<Key> keys;
  for (char c : console.test_keys) DecodeByte(console.decoder, static_cast<std::uint8_t>(c), keys);
  console.test_keys.clear();
  if (DecoderMidSequence(console.decoder)) DecodeTimeout(console.decoder, keys);
  if (keys.empty()) keys.push_back(Key{Key::Char, 13});
  QueueKeys(keys);
}

Key NextKey() {
  for (;;) {
    if (BreakRequested()) {
      ActOnBreak();
      continue;
    }
    ActOnFailure();
    if (!console.keys.empty()) {
      Key key = console.keys.front();
      console.keys.pop_front();
      if (key.kind != Key::Break) return key;
      SetBreakRequest();
      continue;
    }
    if (console.on_terminal) {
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
  ResizeView(console.view, rows, cols);
  TakeResizeSignal();
  TakeContinueSignal();
  console.decoder.quit_char = TerminalQuitChar();
  console.decoder.linux_console = TerminalIsLinuxConsole();
  console.view.cp437 = HostTerminalCharset() == TerminalCharset::Cp437;
  return true;
}

void ConsoleInitHeadless() { StartAfresh(false); }

void ConsoleInitScripted(const std::vector<std::string>& answers) {
  StartAfresh(false);
  console.scripted = true;
  for (const std::string& answer : answers) {
    for (char c : answer) console.keys.push_back(Key{Key::Char, static_cast<std::uint8_t>(c)});
    console.keys.push_back(Key{Key::Char, 13});
  }
  PlainOutputOpen();
}

void QueueTestKeys(std::string_view bytes) { console.test_keys.append(bytes); }

void ClearScreen() {
  if (console.scripted) TranscribeRest(console.transcript, console.screen, console.plain_pending);
  ScreenClear(console.screen);
  TranscriptRestart(console.transcript, console.screen);
  Draw();
  ActOnFailure();
}

void SetForeground(int colour) { console.screen.fg = static_cast<std::uint8_t>(colour & 0x0F); }

void MoveCursor(std::uint8_t col, std::uint8_t row) {
  ScreenMoveCursor(console.screen, col, row);
  Transcribe();
  Draw();
  ActOnFailure();
}

std::uint8_t CursorRow() { return static_cast<std::uint8_t>(console.screen.row); }

void WriteText(std::string_view text) { WriteOperation(text, false); }

void WriteLine(std::string_view text) { WriteOperation(text, true); }

void ConsolePollBreak() { ActOnBreak(); }

std::uint8_t GetKey() {
  std::uint8_t result = 0;
  if (console.pending_code != 0) {
    result = console.pending_code;
    console.pending_code = 0;
  } else {
    Key key = NextKey();
    if (key.kind == Key::Extended) {
      console.pending_code = key.code;
    } else {
      result = key.code;
    }
  }
  ActOnBreak();
  ActOnFailure();
  return result;
}

std::string ReadLine() {
  std::string line;
  for (;;) {
    console.pending_code = 0;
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

void ConsoleHoldDrawing() { ++console.hold; }

void ConsoleDrawHeld() {
  if (console.hold > 0 && --console.hold == 0 && console.draw_pending) {
    Draw();
    ActOnFailure();
  }
}

void ConsoleClose() {
  if (console.scripted && !console.closed) {
    TranscribeRest(console.transcript, console.screen, console.plain_pending);
    SendPlain();
    console.closed = true;
  }
  if (!console.on_terminal || console.closed) return;
  console.hold = 0;
  Draw();
  console.view.sgr_fg = -1;  // the cursor move after the reset may rewrite no coloured cell
  std::string bytes = "\x1b[0m" + CursorToModel(console.view, console.screen).bytes;
  TerminalWrite(bytes);
  TerminalRestore();
  console.closed = true;
}

void ConsoleFinalLineBreak(bool stdout_wrote_line) {
  if (!console.on_terminal) return;
  // Before the first drawing the terminal shows what the shell left: a
  // fresh line.
  bool at_line_start = !console.view.known || console.screen.col == 1;
  if (stdout_wrote_line && StdoutIsTerminal()) at_line_start = true;
  if (!at_line_start) TerminalWrite("\r\n");
}

const Screen& ConsoleScreen() { return console.screen; }
