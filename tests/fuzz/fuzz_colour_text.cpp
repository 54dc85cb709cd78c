// WriteColor, WriteCentered and MoveCursor over arbitrary texts against the
// screen model, checked against the colour-code and writer rules read
// plainly: which characters show, which colours they take, where the cursor
// goes and what scrolls.
//
// Input: commands. A command byte picks the operation; WriteColor takes a
// length byte and the text, WriteCentered a row byte, a length byte and the
// text, MoveCursor a column byte and a row byte; the last clears the screen.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/colour_text.h"
#include "fuzz_support.h"
#include "platform/term/console_primitives.h"
#include "platform/term/screen_model.h"

namespace {

// The screen as the rules say it must be.
struct Expected {
  std::array<std::array<Cell, 80>, 25> cells{};
  int col = 1, row = 1;
  std::uint8_t fg = 7;
  unsigned bells = 0, scrolls = 0;
};

Expected FromScreen(const Screen& s) {
  Expected e;
  e.cells = s.cells;
  e.col = s.col;
  e.row = s.row;
  e.fg = s.fg;
  e.bells = s.bells;
  e.scrolls = s.scrolls;
  return e;
}

void LineFeed(Expected& e) {
  if (e.row < 25) {
    ++e.row;
    return;
  }
  for (int r = 0; r < 24; ++r) e.cells[r] = e.cells[r + 1];
  e.cells[24].fill(Cell{' ', e.fg});
  ++e.scrolls;
}

void Put(Expected& e, unsigned char c) {
  if (c == 7) {
    ++e.bells;
  } else if (c == 8) {
    if (e.col > 1) --e.col;
  } else if (c == 10) {
    LineFeed(e);
  } else if (c == 13) {
    e.col = 1;
  } else {
    e.cells[e.row - 1][e.col - 1] = Cell{c, e.fg};
    if (++e.col > 80) {
      e.col = 1;
      LineFeed(e);
    }
  }
}

int CodeColour(char c) {
  const std::string_view codes = "123456789ABCDEF";
  const std::size_t at = codes.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at) + 1;
}

bool Shown(std::string_view text, std::size_t i) {
  return text[i] != '_' && (i == 0 || text[i - 1] != '_');
}

void ExpectColourText(Expected& e, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && text[i - 1] == '_' && CodeColour(text[i]) >= 0) {
      e.fg = static_cast<std::uint8_t>(CodeColour(text[i]));
    }
    if (Shown(text, i)) Put(e, static_cast<unsigned char>(text[i]));
  }
}

void ExpectMove(Expected& e, int col, int row) {
  if (col >= 1 && col <= 80 && row >= 1 && row <= 25) {
    e.col = col;
    e.row = row;
  }
}

// Where the next character goes, counting every scroll as a row further on.
long Position(const Screen& s) { return (s.row - 1) * 80L + (s.col - 1) + 80L * s.scrolls; }

void Compare(const Expected& e, const std::string& what) {
  const Screen& s = ConsoleScreen();
  FUZZ_CHECK(s.col >= 1 && s.col <= 80 && s.row >= 1 && s.row <= 25,
             what + ": cursor at " + std::to_string(s.col) + "," + std::to_string(s.row));
  FUZZ_CHECK(s.fg <= 15, what + ": colour " + std::to_string(s.fg));
  FUZZ_CHECK(s.col == e.col && s.row == e.row,
             what + ": cursor at " + std::to_string(s.col) + "," + std::to_string(s.row) +
                 ", expected " + std::to_string(e.col) + "," + std::to_string(e.row));
  FUZZ_CHECK(s.fg == e.fg, what + ": foreground " + std::to_string(s.fg) + ", expected " +
                               std::to_string(e.fg));
  FUZZ_CHECK(s.bells == e.bells && s.scrolls == e.scrolls, what + ": bells or scrolls");
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      const Cell& got = s.cells[r][c];
      const Cell& want = e.cells[r][c];
      FUZZ_CHECK(got.fg <= 15, what + ": cell colour");
      FUZZ_CHECK(got == want, what + ": cell " + std::to_string(c + 1) + "," +
                                  std::to_string(r + 1) + " holds " + std::to_string(got.ch) +
                                  "/" + std::to_string(got.fg) + ", expected " +
                                  std::to_string(want.ch) + "/" + std::to_string(want.fg));
    }
  }
}

// Without backspaces or carriage returns among the shown characters the
// cursor's progress counts the cells written: one each, a row per LF.
void CheckCellsWritten(std::string_view text, long before, const std::string& what) {
  long printable = 0, line_feeds = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!Shown(text, i)) continue;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 8 || c == 13) return;
    if (c == 10) {
      ++line_feeds;
    } else if (c != 7) {
      ++printable;
    }
  }
  const long moved = Position(ConsoleScreen()) - before - 80 * line_feeds;
  FUZZ_CHECK(moved == printable, what + ": " + std::to_string(moved) + " cells written for " +
                                     std::to_string(printable) + " shown characters");
}

std::string_view Take(std::string_view& input, std::size_t n) {
  const std::string_view part = input.substr(0, n);
  input.remove_prefix(part.size());
  return part;
}

unsigned char TakeByte(std::string_view& input) {
  const std::string_view b = Take(input, 1);
  return b.empty() ? 0 : static_cast<unsigned char>(b[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConsoleInitHeadless();
  SetForeground(7);
  ClearScreen();
  Expected e = FromScreen(ConsoleScreen());
  Compare(e, "start");

  std::string_view input(reinterpret_cast<const char*>(data), size);
  while (!input.empty()) {
    const unsigned op = TakeByte(input) % 4;
    const long before = Position(ConsoleScreen());
    if (op == 0) {
      const std::string_view text = Take(input, TakeByte(input));
      WriteColor(text);
      ExpectColourText(e, text);
      const std::string what = "WriteColor " + Escaped(text);
      Compare(e, what);
      CheckCellsWritten(text, before, what);
    } else if (op == 1) {
      const unsigned char row = TakeByte(input);
      const std::string_view text = Take(input, TakeByte(input));
      WriteCentered(row, text);
      // The width counts an underscore and its code character as none,
      // whatever follows, except an underscore in the last place.
      long width = static_cast<long>(text.size());
      for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '_') width -= 2;
      }
      const long column = (80 - width) / 2;
      ExpectMove(e, static_cast<int>(column), row);
      const long from = (e.row - 1) * 80L + (e.col - 1) + 80L * e.scrolls;
      const std::string what = "WriteCentered " + std::to_string(row) + " " + Escaped(text);
      ExpectColourText(e, text);
      Compare(e, what);
      CheckCellsWritten(text, from, what);
    } else if (op == 2) {
      const unsigned char col = TakeByte(input);
      const unsigned char row = TakeByte(input);
      MoveCursor(col, row);
      ExpectMove(e, col, row);
      Compare(e, "MoveCursor " + std::to_string(col) + "," + std::to_string(row));
    } else {
      ClearScreen();
      for (auto& line : e.cells) line.fill(Cell{' ', e.fg});
      e.col = e.row = 1;
      Compare(e, "ClearScreen");
    }
  }
  return 0;
}
