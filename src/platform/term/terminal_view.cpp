#include "platform/term/terminal_view.h"

#include <algorithm>
#include <cstdlib>

#include "platform/charset/cp437.h"
#include "platform/term/pc_colours.h"

namespace {

constexpr Cell kErased{' ', kErasedColour};
// A scroll of the terminal costs about this many bytes; it is used only when
// it saves more cells than that.
constexpr int kScrollCostCells = 12;

// True when two cells look the same on a terminal whose background is never
// set: blanks are alike whatever their colour.
bool SameLook(const Cell& a, const Cell& b) {
  if (IsBlank(a) && IsBlank(b)) return true;
  return a.ch == b.ch && a.fg == b.fg;
}

// Terminal rows and columns that show model cells.
int VisibleRows(const TerminalView& view) { return std::min(view.rows, kScreenRows); }
int VisibleCols(const TerminalView& view) { return std::min(view.cols, kScreenCols); }

// The model row (0-based) on the terminal's first row for this cursor row:
// the top rows until the cursor goes below them, then the rows ending with it.
int ViewTopFor(const TerminalView& view, int cursor_row_1based) {
  return std::max(0, cursor_row_1based - VisibleRows(view));
}

std::string Csi(int n, char final) {
  std::string s = "\x1b[";
  if (n != 1) s += std::to_string(n);
  s += final;
  return s;
}

std::string Cup(int row, int col) {
  if (row == 0 && col == 0) return "\x1b[H";
  // Appended piece by piece: GCC 12 gives a false -Wrestrict warning for a
  // literal + std::string here.
  std::string s = "\x1b[";
  s += std::to_string(row + 1);
  if (col != 0) {
    s += ';';
    s += std::to_string(col + 1);
  }
  s += 'H';
  return s;
}

std::size_t ShownIndex(int row, int col) {
  return static_cast<std::size_t>(row) * kScreenCols + static_cast<std::size_t>(col);
}

Cell& Shown(TerminalView& v, int row, int col) { return v.shown[ShownIndex(row, col)]; }

const Cell& ModelCell(const TerminalView& v, const Screen& m, int row, int col) {
  return m.cells[static_cast<std::size_t>(v.top + row)][static_cast<std::size_t>(col)];
}

std::string_view GlyphOf(const TerminalView& v, const Cell& c) {
  if (IsBlank(c)) return " ";
  return v.cp437 ? Cp437TerminalByte(c.ch) : Cp437Glyph(c.ch);
}

// Rewriting cells the terminal already shows, to move right, is possible
// when no colour change is needed.
bool CanRewrite(const TerminalView& v, const Screen& m, int row, int from, int to, std::string& bytes) {
  for (int c = from; c < to; ++c) {
    const Cell& cell = ModelCell(v, m, row, c);
    if (!IsBlank(cell) && cell.fg != v.sgr_fg) return false;
    bytes += GlyphOf(v, cell);
  }
  return true;
}

std::string Shortest(std::initializer_list<std::string> options) {
  return *std::min_element(options.begin(), options.end(),
                           [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
}

// Bytes that move the cursor within its row, from column `from` to `to`.
std::string Horizontal(const TerminalView& v, const Screen& m, int row, int from, int to) {
  if (from == to) return "";
  if (to == 0) return "\r";
  std::string best;
  if (to > from) {
    best = Csi(to - from, 'C');
  } else {
    best = Shortest({std::string(static_cast<std::size_t>(from - to), '\b'), Csi(from - to, 'D')});
    std::string from_start(1, '\r');  // not "\r" + ...: GCC 12's false -Wrestrict
    from_start += Csi(to, 'C');
    if (from_start.size() < best.size()) best = from_start;
    std::string rewrite = "\r";
    if (CanRewrite(v, m, row, 0, to, rewrite) && rewrite.size() < best.size()) best = rewrite;
    return best;
  }
  std::string rewrite;
  if (CanRewrite(v, m, row, from, to, rewrite) && rewrite.size() < best.size()) best = rewrite;
  return best;
}

// SGR sequence for a PC colour 0..15 (30-37, 90-97).
std::string SgrForColour(int pc_colour) {
  const int index = AnsiIndexOfPcColour(pc_colour);
  return "\x1b[" + std::to_string((index < 8 ? 30 : 82) + index) + "m";
}

void MoveTo(std::string& out, TerminalView& v, const Screen& m, int row, int col) {
  if (v.cursor_row == row && v.cursor_col == col) return;
  std::string best = Cup(row, col);
  if (v.cursor_row >= 0 && v.cursor_col >= 0) {
    std::string rel;
    int dr = row - v.cursor_row;
    if (dr > 0) {
      rel = Shortest({std::string(static_cast<std::size_t>(dr), '\n'), Csi(dr, 'B')});
    } else if (dr == -1) {
      rel = "\x1bM";  // never at the top margin here, so it cannot scroll
    } else if (dr < 0) {
      rel = Csi(-dr, 'A');
    }
    if (rel.size() < best.size()) {
      std::string across = Horizontal(v, m, row, v.cursor_col, col);
      rel = across == "\r" ? across + rel : rel + across;  // a line break reads as CR LF
      if (rel.size() < best.size()) best = rel;
    }
  }
  out += best;
  v.cursor_row = row;
  v.cursor_col = col;
}

void DrawCell(std::string& out, TerminalView& v, const Screen& m, int row, int col) {
  const Cell& cell = ModelCell(v, m, row, col);
  MoveTo(out, v, m, row, col);
  if (!IsBlank(cell) && cell.fg != v.sgr_fg) {
    out += SgrForColour(cell.fg);
    v.sgr_fg = cell.fg;
  }
  out += GlyphOf(v, cell);
  Shown(v, row, col) = cell;
  // In the last column the terminal holds a pending wrap: address it afresh.
  if (col + 1 < v.cols) {
    v.cursor_col = col + 1;
  } else {
    v.cursor_row = v.cursor_col = -1;
  }
}

bool RowBlankFrom(const TerminalView& v, const Screen& m, int row, int col) {
  for (int c = col; c < VisibleCols(v); ++c) {
    if (!IsBlank(ModelCell(v, m, row, c))) return false;
  }
  return true;
}

// Cells that would differ if terminal row r showed what row r + shift shows now.
int DiffCells(const TerminalView& v, const Screen& m, int shift) {
  int diff = 0;
  const int vis = VisibleRows(v);
  for (int r = 0; r < vis; ++r) {
    int src = r + shift;
    for (int c = 0; c < VisibleCols(v); ++c) {
      const Cell& from = (src >= 0 && src < vis) ? v.shown[ShownIndex(src, c)] : kErased;
      if (!SameLook(from, ModelCell(v, m, r, c))) ++diff;
    }
  }
  return diff;
}

// Scrolls the model's area of the terminal by `shift` rows (up when
// positive), keeping whatever lies below row 25 on a taller terminal.
void ScrollTerminal(std::string& out, TerminalView& v, int shift) {
  const int vis = VisibleRows(v);
  const bool region = v.rows > vis;
  if (region) out += "\x1b[1;" + std::to_string(vis) + "r";
  if (shift > 0) {
    out += Cup(vis - 1, 0);
    out.append(static_cast<std::size_t>(shift), '\n');
  } else {
    out += Cup(0, 0);
    for (int i = 0; i < -shift; ++i) out += "\x1bM";
  }
  if (region) out += "\x1b[r";
  // Setting the margins homes the cursor on some terminals and not on others.
  v.cursor_row = region ? -1 : (shift > 0 ? vis - 1 : 0);
  v.cursor_col = region ? -1 : 0;
  std::vector<Cell> moved(v.shown.size(), kErased);
  for (int r = 0; r < vis; ++r) {
    int src = r + shift;
    if (src < 0 || src >= vis) continue;
    std::copy_n(v.shown.begin() + static_cast<std::ptrdiff_t>(ShownIndex(src, 0)), kScreenCols,
                moved.begin() + static_cast<std::ptrdiff_t>(ShownIndex(r, 0)));
  }
  v.shown = std::move(moved);
}

void ClearTerminal(std::string& out, TerminalView& v) {
  out += "\x1b[0m\x1b[H\x1b[2J";
  v.sgr_fg = -1;
  v.cursor_row = v.cursor_col = 0;
  v.shown.assign(static_cast<std::size_t>(VisibleRows(v)) * kScreenCols, kErased);
  v.known = true;
}

// Erases from (row, col) to the end of the model's area, and notes it.
void EraseBelow(std::string& out, TerminalView& v, const Screen& m, int row) {
  MoveTo(out, v, m, row, 0);
  out += "\x1b[J";
  std::fill(v.shown.begin() + static_cast<std::ptrdiff_t>(ShownIndex(row, 0)), v.shown.end(), kErased);
}

// True when terminal row `row` shows what the model's row shows.
bool RowLooksSame(const TerminalView& v, const Screen& m, int row) {
  const Cell* shown = &v.shown[ShownIndex(row, 0)];
  const auto& cells = m.cells[static_cast<std::size_t>(v.top + row)];
  return std::equal(shown, shown + VisibleCols(v), cells.begin(), SameLook);
}

void DrawRow(std::string& out, TerminalView& v, const Screen& m, int row) {
  const int vcols = VisibleCols(v);
  int last = -1;  // last non-blank model cell
  for (int c = 0; c < vcols; ++c) {
    if (!IsBlank(ModelCell(v, m, row, c))) last = c;
  }
  for (int c = 0; c <= last; ++c) {
    if (!SameLook(Shown(v, row, c), ModelCell(v, m, row, c))) DrawCell(out, v, m, row, c);
  }
  int first_tail = -1, last_tail = -1;
  for (int c = last + 1; c < vcols; ++c) {
    if (!IsBlank(Shown(v, row, c))) {
      if (first_tail < 0) first_tail = c;
      last_tail = c;
    }
  }
  if (first_tail < 0) return;
  if (last_tail - first_tail + 1 >= 3) {
    MoveTo(out, v, m, row, first_tail);
    out += "\x1b[K";
    for (int c = first_tail; c < vcols; ++c) Shown(v, row, c) = kErased;
  } else {
    for (int c = first_tail; c <= last_tail; ++c) DrawCell(out, v, m, row, c);
  }
}

}  // namespace

void ResizeView(TerminalView& view, int rows, int cols) {
  rows = std::max(rows, 1);
  cols = std::max(cols, 1);
  if (view.known && rows == view.rows && cols == view.cols) return;  // nothing moved
  view.rows = rows;
  view.cols = cols;
  view.known = false;
}

Rendering CursorToModel(const TerminalView& view, const Screen& model) {
  Rendering r{"", view};
  if (r.view.shown.empty()) return r;
  int row = std::clamp(model.row - 1 - r.view.top, 0, VisibleRows(r.view) - 1);
  int col = std::min(model.col - 1, VisibleCols(r.view) - 1);
  MoveTo(r.bytes, r.view, model, row, col);
  return r;
}

Rendering RenderView(const TerminalView& view, const Screen& model) {
  Rendering r{"", view};
  TerminalView& next = r.view;
  std::string& out = r.bytes;
  const int new_top = ViewTopFor(next, model.row);
  if (!next.known) {
    ClearTerminal(out, next);
    next.top = new_top;
  } else {
    unsigned scrolled = std::min(model.scrolls - next.scrolls_seen, static_cast<unsigned>(kScreenRows));
    int shift = static_cast<int>(scrolled) + new_top - next.top;
    next.top = new_top;
    if (shift != 0 && std::abs(shift) < VisibleRows(next) &&
        DiffCells(next, model, shift) + kScrollCostCells < DiffCells(next, model, 0)) {
      ScrollTerminal(out, next, shift);
    }
  }
  next.scrolls_seen = model.scrolls;

  const int vis = VisibleRows(next);
  int blank_from = vis;  // first row from which the model's area is blank
  while (blank_from > 0 && RowBlankFrom(next, model, blank_from - 1, 0)) --blank_from;
  int shown_rows_below = 0;
  for (int r = blank_from; r < vis; ++r) {
    for (int c = 0; c < VisibleCols(next); ++c) {
      if (!IsBlank(Shown(next, r, c))) {
        ++shown_rows_below;
        break;
      }
    }
  }
  if (shown_rows_below >= 2) EraseBelow(out, next, model, blank_from);
  // Whole rows first: most rows of a frame look as they did.
  for (int row = 0; row < vis; ++row) {
    if (!RowLooksSame(next, model, row)) DrawRow(out, next, model, row);
  }

  // A long run of bells rings no louder; a model started anew rings none.
  if (model.bells > next.bells_rung) out.append(std::min(model.bells - next.bells_rung, 16u), '\a');
  next.bells_rung = model.bells;
  Rendering cursor = CursorToModel(next, model);
  out += cursor.bytes;
  next = std::move(cursor.view);
  return r;
}
