/*
 * Writes screen rows out as text lines once the cursor has moved below them. The Transcript
 * remembers the next row to write and the scroll count last seen, so each call first corrects that
 * row for scrolling.
 */
#include "platform/term/screen_transcript.h"

#include "platform/charset/cp437.h"

namespace {

void AppendRow(const Screen& s, int row, std::string& out) {
  const auto& cells = s.cells[row - 1];
  int end = kScreenCols;
  while (end > 0 && IsBlank(cells[end - 1])) --end;
  for (int col = 0; col < end; ++col) {
    const std::uint8_t ch = cells[col].ch;
    // Printable ASCII as it is; the rest as the glyph the screen shows.
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      out += Cp437Glyph(ch);
    }
  }
  out += '\n';
}

bool RowHoldsText(const Screen& s, int row) {
  for (const Cell& c : s.cells[row - 1])
    if (!IsBlank(c)) return true;
  return false;
}

void FollowScrolls(Transcript& t, const Screen& s) {
  // Rows move up with each scroll: next row 25 after one scroll becomes 24. The unsigned
  // difference holds even if the counter wraps.
  t.next_row -= static_cast<int>(s.scrolls - t.scrolls);
  t.scrolls = s.scrolls;
  if (t.next_row < 1) t.next_row = 1;
  if (t.next_row > s.row) t.next_row = s.row;  // moved up: rewritten rows come again
}

}  // namespace

void TranscribeLeftRows(Transcript& t, const Screen& s, std::string& out) {
  FollowScrolls(t, s);
  for (; t.next_row < s.row; ++t.next_row) AppendRow(s, t.next_row, out);
}

void TranscribeRest(Transcript& t, const Screen& s, std::string& out) {
  TranscribeLeftRows(t, s, out);
  // A cursor past column 1 counts as content, so a row of typed spaces still gives an empty line.
  if (s.col > 1 || RowHoldsText(s, s.row)) AppendRow(s, s.row, out);
  TranscriptRestart(t, s);
}

void TranscriptRestart(Transcript& t, const Screen& s) {
  t.next_row = s.row;
  t.scrolls = s.scrolls;
}
