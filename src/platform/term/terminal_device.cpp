// The controlling terminal as the console's device: the model drawn through
// the terminal view, keys decoded from the bytes it sends.
#include "platform/term/console_device.h"

#include <cstdint>

#include "platform/charset/cp437.h"
#include "platform/term/break_signals.h"
#include "platform/term/key_decoder.h"
#include "platform/term/terminal.h"
#include "platform/term/terminal_charset.h"
#include "platform/term/terminal_view.h"

namespace {

struct TerminalDevice {
  TerminalView view;
  KeyDecoder decoder;
};

TerminalDevice device;

}  // namespace

bool DeviceOpen() {
  if (!TerminalOpen()) return false;
  device = TerminalDevice{};
  int rows = 0, cols = 0;
  TerminalSize(rows, cols);
  ResizeView(device.view, rows, cols);
  TakeResizeSignal();
  TakeContinueSignal();
  device.decoder.quit_char = TerminalQuitChar();
  device.decoder.linux_console = TerminalIsLinuxConsole();
  device.view.cp437 = HostTerminalCharset() == TerminalCharset::Cp437;
  return true;
}

void DeviceDraw(const Screen& screen) {
  const bool resized = TakeResizeSignal();
  const bool continued = TakeContinueSignal();
  if (resized || continued) {
    int rows = 0, cols = 0;
    TerminalSize(rows, cols);
    ResizeView(device.view, rows, cols);
  }
  // While the program was stopped, the shell may have drawn over the screen.
  if (continued) device.view.known = false;
  Rendering frame = RenderView(device.view, screen);
  device.view = std::move(frame.view);
  // A write that failed leaves the terminal unknown: draw it all next time.
  if (!frame.bytes.empty() && !TerminalWrite(frame.bytes)) device.view.known = false;
  TerminalNoteLineStart(screen.col == 1);
}

void DeviceReadKeys(std::vector<Key>& out) {
  std::uint8_t buf[256];
  const int timeout = DecoderMidSequence(device.decoder) ? kEscapeWaitMs : -1;
  const int n = TerminalRead(buf, sizeof buf, timeout);
  if (n > 0) {
    for (int i = 0; i < n; ++i) {
      if (device.view.cp437 && buf[i] >= 0x80) {
        // The decoder takes letters outside ASCII as UTF-8.
        for (char b : Cp437Glyph(buf[i])) DecodeByte(device.decoder, static_cast<std::uint8_t>(b), out);
      } else {
        DecodeByte(device.decoder, buf[i], out);
      }
    }
  } else if (n == 0) {
    DecodeTimeout(device.decoder, out);
  }
}

void DeviceDiscardInput() {
  TerminalFlushInput();
  DecoderReset(device.decoder);
}

ErrorNumber DeviceTakeFailure() { return TerminalTakeFailure(); }

void DeviceClose(const Screen& screen) {
  device.view.sgr_fg = -1;  // the cursor move after the reset may rewrite no coloured cell
  std::string bytes = "\x1b[0m" + CursorToModel(device.view, screen).bytes;
  TerminalWrite(bytes);
  TerminalRestore();
}

void DeviceFinalLineBreak(const Screen& screen, bool stdout_wrote_line) {
  // Before the first drawing the terminal shows what the shell left: a
  // fresh line.
  bool at_line_start = !device.view.known || screen.col == 1;
  if (stdout_wrote_line && StdoutIsTerminal()) at_line_start = true;
  if (!at_line_start) TerminalWrite("\r\n");
}
