// The terminal view, checked by feeding its bytes to a terminal emulator and
// comparing what that emulator shows with the screen model.
#include "platform/term/terminal_view.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "platform/charset/cp437.h"
#include "platform/term/pc_colours.h"
#include "platform/charset/utf8.h"

namespace {

// An emulated terminal of a given size.
class Emulator {
 public:
  // The emulated terminal starts in UTF-8 mode, so the view's multi-byte glyphs are decoded into
  // single cells. The same holds for bytes a CP437 view sends, which is why a test of that mode
  // compares bytes and not cells.
  Emulator(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // A lambda without captures converts to the plain C function pointer libvterm wants; the
    // object comes back as `self`, the user pointer registered below. Returning 1 reports the bell
    // as handled.
    callbacks_.bell = [](void* self) {
      ++static_cast<Emulator*>(self)->bells;
      return 1;
    };
    // libvterm keeps both pointers, to `callbacks_` and to this object, so the two must stay at
    // the same address until vterm_free.
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    // The screen layer has to be reset once before it is used; 1 asks for a hard reset.
    vterm_screen_reset(screen_, 1);
  }
  // This frees the screen and state layers too; they belong to `vt_`.
  ~Emulator() { vterm_free(vt_); }
  // A copy would free the same terminal twice, and its bells would still be counted in the first
  // object.
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // The stored size has to change together with libvterm's, because Shows and TermRow loop over
  // rows() and cols() and would otherwise read cells outside the terminal or miss some.
  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // Row and column count from 0 here, like the indices of the model's `cells`, while the model's
  // cursor counts from 1.
  VTermScreenCell At(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

  int bells = 0;

 private:
  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

// The text is copied into a string of its own before the encoder's temporary goes away at the end
// of the statement.
std::string Utf8(std::uint32_t c) { return std::string(EncodeUtf8(c).text()); }

// The PC colour of an emulator cell's foreground; -1 for the default.
int PcColour(const VTermColor& c) {
  // A default or RGB foreground gives -1, which matches no colour of the model. A visible
  // character drawn before any colour was set therefore fails in Shows, even if it would look
  // right.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || !VTERM_COLOR_IS_INDEXED(&c)) return -1;
  return PcColourOfAnsiIndex(c.indexed.idx);
}

// Code 255 is not blank: its glyph is a no-break space, U+00A0, which Shows compares like any
// other glyph.
bool Blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// What a terminal of `rows` rows shows on its first row: the model's top rows
// until the cursor goes below them, then the rows ending with the cursor's.
int ExpectedTop(int rows, const Screen& m) { return rows >= kScreenRows ? 0 : std::max(0, m.row - rows); }

::testing::AssertionResult Shows(const Emulator& term, const Screen& m) {
  // With 24 rows and the cursor on model row 25 this is 1, so the terminal's first row must show
  // the model's second. With the cursor on row 24 it is 0.
  const int top = ExpectedTop(term.rows(), m);
  for (int r = 0; r < term.rows(); ++r) {
    for (int c = 0; c < term.cols(); ++c) {
      const VTermScreenCell got = term.At(r, c);
      // libvterm leaves chars[0] at 0 in a cell that holds nothing. Reading it as a space makes an
      // erased cell and a written space equal, so the view may blank a cell either way.
      const std::string got_text = got.chars[0] ? Utf8(got.chars[0]) : " ";
      if (!VTERM_COLOR_IS_DEFAULT_BG(&got.bg)) {
        return ::testing::AssertionFailure() << "background set at row " << r << " col " << c;
      }
      const int mr = top + r;
      // A terminal larger than the model must stay empty to the right of it and below it.
      if (mr >= kScreenRows || c >= kScreenCols) {
        if (got_text != " ") {
          return ::testing::AssertionFailure() << "outside the model at row " << r << " col " << c << ": "
                                               << got_text;
        }
        continue;
      }
      const Cell& want = m.cells[mr][c];
      // The colour of a blank is not compared, since it cannot be seen; the view need not send a
      // colour change for it.
      if (Blank(want.ch)) {
        if (got_text != " ") {
          return ::testing::AssertionFailure() << "row " << r << " col " << c << " shows " << got_text
                                               << ", model blank";
        }
        continue;
      }
      if (got_text != Cp437Glyph(want.ch) || got.width != 1 || PcColour(got.fg) != want.fg) {
        return ::testing::AssertionFailure()
               << "row " << r << " col " << c << " shows " << got_text << " colour " << PcColour(got.fg)
               << ", model code " << int(want.ch) << " colour " << int(want.fg);
      }
    }
  }
  const VTermPos cur = term.Cursor();
  // The model's cursor counts from 1 and the emulator's from 0. On 24 rows, model row 25 with top
  // 1 gives 25 - 1 - 1 = 23, the last row. A column beyond a narrow terminal is held at its last
  // one: column 70 on 50 columns gives 49.
  const int want_row = m.row - 1 - top, want_col = std::min(m.col - 1, term.cols() - 1);
  if (cur.row != want_row || cur.col != want_col) {
    return ::testing::AssertionFailure() << "cursor at " << cur.row << "," << cur.col << ", want " << want_row << ","
                                         << want_col;
  }
  // Both sides count from the start of the test, so a bell that is lost or rung twice in one frame
  // still shows up in every later check.
  if (term.bells != static_cast<int>(m.bells)) {
    return ::testing::AssertionFailure() << term.bells << " bells rung of " << m.bells;
  }
  return ::testing::AssertionSuccess();
}

void Write(Screen& s, std::string_view text) {
  for (char c : text) ScreenPut(s, static_cast<std::uint8_t>(c));
}

// A model, its view and an emulated terminal fed with the view's bytes.
struct Rig {
  // The view has to know the terminal's size before the first Render.
  Rig(int rows, int cols) : term(rows, cols) { ResizeView(view, rows, cols); }
  std::string Render() {
    // RenderView hands back the next view instead of changing the one it is given. Storing it is
    // what makes the next frame a difference from this one; without it the view would no longer
    // match what the terminal shows.
    Rendering frame = RenderView(view, model);
    view = std::move(frame.view);
    term.Feed(frame.bytes);
    return frame.bytes;
  }
  // No bytes are sent here; the redraw comes with the next Render.
  void Resize(int rows, int cols) {
    term.Resize(rows, cols);
    ResizeView(view, rows, cols);
  }
  Screen model;
  TerminalView view;
  Emulator term;
};

// Builds 1 to 100 pieces: 55% printable characters from 0x21 to 0x7E, 15% spaces, 14% line breaks,
// line feeds and backspaces, 1% bells, and 15% bytes of any value, which bring in control codes
// and the upper half of the character set.
std::string RandomText(std::mt19937& rng) {
  std::string text;
  const int n = 1 + static_cast<int>(rng() % 100);
  for (int i = 0; i < n; ++i) {
    const unsigned pick = rng() % 100;
    if (pick < 55) {
      text += static_cast<char>(0x21 + rng() % 94);
    } else if (pick < 70) {
      text += ' ';
    } else if (pick < 78) {
      text += "\r\n";
    } else if (pick < 81) {
      text += '\n';
    } else if (pick < 84) {
      text += '\b';
    } else if (pick < 85) {
      text += '\a';
    } else {
      text += static_cast<char>(rng() % 256);
    }
  }
  return text;
}

// One step of a program's output: text, a cursor move, a colour, a clear.
void RandomStep(std::mt19937& rng, Screen& m) {
  const unsigned pick = rng() % 100;
  if (pick < 70) {
    Write(m, RandomText(rng));
  } else if (pick < 82) {
    // Columns run from 0 to 81 and rows from 0 to 26, so some moves aim one step outside the 80 by
    // 25 screen on either side.
    ScreenMoveCursor(m, static_cast<int>(rng() % 82), static_cast<int>(rng() % 27));
  } else if (pick < 97) {
    m.fg = static_cast<std::uint8_t>(rng() % 16);
  } else {
    ScreenClear(m);
  }
}

struct Size {
  int rows, cols;
};

class RandomWrites : public testing::TestWithParam<Size> {};

TEST_P(RandomWrites, TerminalShowsTheModel) {
  const Size size = GetParam();
  // The seed comes from the size, 25080 for 25 rows of 80, so each size has its own sequence and a
  // failing step comes back on the next run.
  std::mt19937 rng(static_cast<unsigned>(size.rows * 1000 + size.cols));
  Rig rig(size.rows, size.cols);
  rig.Render();
  ASSERT_TRUE(Shows(rig.term, rig.model));
  for (int step = 0; step < 1500; ++step) {
    RandomStep(rng, rig.model);
    // Drawing after every step tests each small change against the frame before it; drawing once
    // at the end could hide an error that a later step paints over.
    rig.Render();
    ASSERT_TRUE(Shows(rig.term, rig.model)) << "after step " << step;
  }
}

// The sizes lie around the model's 25 by 80: exactly that, one row fewer, one row more, larger
// both ways, smaller both ways, and down to a single cell.
INSTANTIATE_TEST_SUITE_P(Sizes, RandomWrites,
                         testing::Values(Size{25, 80}, Size{24, 80}, Size{30, 100}, Size{26, 80}, Size{50, 132},
                                         Size{20, 60}, Size{10, 40}, Size{3, 10}, Size{1, 1}),
                         [](const auto& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

// The rendering is a function of the view and the model alone: it leaves
// the view as it was, and the same two give the same bytes and next view.
TEST(TerminalView, RenderingChangesNothingBehindTheCaller) {
  std::mt19937 rng(41);
  Rig rig(24, 80);
  for (int step = 0; step < 300; ++step) {
    RandomStep(rng, rig.model);
    // The copy is compared after the first rendering, so a change made to the view through the
    // call would be noticed. The two renderings must then agree in their bytes and in the view
    // they return.
    const TerminalView before = rig.view;
    const Rendering first = RenderView(rig.view, rig.model);
    ASSERT_TRUE(rig.view == before) << "after step " << step;
    const Rendering again = RenderView(rig.view, rig.model);
    ASSERT_EQ(first.bytes, again.bytes) << "after step " << step;
    ASSERT_TRUE(first.view == again.view) << "after step " << step;
    rig.Render();
  }
  EXPECT_TRUE(Shows(rig.term, rig.model));
}

TEST(TerminalView, ResizesRedrawEverything) {
  std::mt19937 rng(99);
  Rig rig(25, 80);
  const Size sizes[] = {{30, 100}, {24, 80}, {20, 60}, {25, 80}, {40, 90}, {24, 79}};
  for (const Size& size : sizes) {
    // Steps drawn at the old size put content on the terminal, so a redraw that left something of
    // it behind would fail in Shows.
    for (int step = 0; step < 200; ++step) {
      RandomStep(rng, rig.model);
      rig.Render();
    }
    ASSERT_TRUE(Shows(rig.term, rig.model));
    rig.Resize(size.rows, size.cols);
    const std::string bytes = rig.Render();
    // rfind with position 0 can match at the very start alone, so this asks whether the frame
    // begins with colour reset, cursor home and erase.
    EXPECT_EQ(bytes.rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "a resize starts from a cleared terminal";
    ASSERT_TRUE(Shows(rig.term, rig.model)) << size.cols << "x" << size.rows;
  }
}

TEST(TerminalView, AResizeToTheSizeDrawnSendsNothing) {
  std::mt19937 rng(7);
  const Size sizes[] = {{25, 80}, {24, 80}, {30, 100}, {1, 1}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    Rig rig(size.rows, size.cols);
    // Before anything is drawn the same size still gets a whole screen.
    ResizeView(rig.view, size.rows, size.cols);
    EXPECT_EQ(rig.Render().rfind("\x1b[0m\x1b[H\x1b[2J", 0), 0u);
    for (int step = 0; step < 200; ++step) {
      RandomStep(rng, rig.model);
      rig.Render();
    }
    ASSERT_TRUE(Shows(rig.term, rig.model));
    rig.Resize(size.rows, size.cols);
    EXPECT_EQ(rig.Render(), "");
    // A changed model after it is drawn as ever.
    RandomStep(rng, rig.model);
    rig.Resize(size.rows, size.cols);
    rig.Render();
    EXPECT_TRUE(Shows(rig.term, rig.model));
  }
}

TEST(TerminalView, EveryCodeShowsAsItsGlyph) {
  Rig rig(25, 80);
  for (int code = 0; code < 256; ++code) {
    // These four codes, bell, backspace, line feed and carriage return, act on the screen instead
    // of filling a cell. The other 252 fill three rows and twelve cells.
    if (code == 7 || code == 8 || code == 10 || code == 13) continue;
    rig.model.fg = static_cast<std::uint8_t>(code % 16);
    ScreenPut(rig.model, static_cast<std::uint8_t>(code));
  }
  const std::string bytes = rig.Render();
  EXPECT_TRUE(Shows(rig.term, rig.model));
  // Apart from our own escape sequences, no control byte reaches the terminal.
  for (char c : bytes) {
    // Where plain char is signed, the bytes of a UTF-8 glyph are negative and would fail the
    // comparison with 0x20.
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || b == 0x1b || b == '\r' || b == '\n' || b == '\b') << "control byte " << int(b);
  }
}

TEST(TerminalView, GlyphTableIsCompleteAndOneToOne) {
  // Code 0 stays out of the pairs, since it is drawn as a space.
  for (int a = 1; a < 256; ++a) {
    ASSERT_FALSE(Cp437Glyph(static_cast<std::uint8_t>(a)).empty()) << a;
    for (int b = a + 1; b < 256; ++b) {
      if (a == 32 || b == 32) continue;
      EXPECT_NE(Cp437Glyph(static_cast<std::uint8_t>(a)), Cp437Glyph(static_cast<std::uint8_t>(b))) << a << " " << b;
    }
  }
  EXPECT_EQ(Cp437Glyph(0), " ");
  EXPECT_EQ(Cp437Glyph(1), "\u263A");
  EXPECT_EQ(Cp437Glyph(31), "\u25BC");
  EXPECT_EQ(Cp437Glyph('A'), "A");
  EXPECT_EQ(Cp437Glyph(127), "\u2302");
  EXPECT_EQ(Cp437Glyph(128), "\u00C7");
  EXPECT_EQ(Cp437Glyph(176), "\u2591");
  EXPECT_EQ(Cp437Glyph(205), "\u2550");
  EXPECT_EQ(Cp437Glyph(224), "\u03B1");
  EXPECT_EQ(Cp437Glyph(254), "\u25A0");
  EXPECT_EQ(Cp437Glyph(255), "\u00A0");
}

TEST(TerminalView, Cp437TerminalGetsTheBytesThemselves) {
  Rig rig(25, 80);
  rig.view.cp437 = true;
  std::string row1, row2;
  // The 80 codes from 128 to 207 fill the first row exactly, so the row can be looked for as one
  // unbroken run of bytes.
  for (int code = 128; code < 208; ++code) row1 += static_cast<char>(code);
  for (int code = 208; code < 256; ++code) row2 += static_cast<char>(code);
  const std::string controls = "\x01\x02\x1b\x7f";
  for (const std::string* text : {&row1, &row2}) {
    for (char c : *text) ScreenPut(rig.model, static_cast<std::uint8_t>(c));
  }
  for (char c : "ASCII" + controls) ScreenPut(rig.model, static_cast<std::uint8_t>(c));
  const std::string bytes = rig.Render();
  EXPECT_NE(bytes.find(row1), std::string::npos);
  EXPECT_NE(bytes.find(row2), std::string::npos);
  // Control codes would act on the terminal: each is one stand-in.
  EXPECT_NE(bytes.find("ASCII????"), std::string::npos);
  // The UTF-8 form of 0x80 is C3 87. The raw rows hold ascending codes, where C3 is followed by
  // C4, so they cannot contain it by chance.
  EXPECT_EQ(bytes.find(Cp437Glyph(0x80)), std::string::npos) << "no UTF-8";
  EXPECT_EQ(bytes.find(Cp437Glyph(0xCD)), std::string::npos) << "no UTF-8";

  // A later change draws only what changed, still byte for byte, also
  // where the cursor moves right by writing the cells it passes over.
  rig.model.cells[0][5].ch = 0xB0;
  rig.model.cells[0][7].ch = 0xB1;
  const std::string change = rig.Render();
  // Column index 6 still holds 128 + 6 = 0x86, and that unchanged byte stands between the two new
  // ones in place of a cursor sequence.
  EXPECT_NE(change.find("\xb0\x86\xb1"), std::string::npos) << change.size();
}

TEST(TerminalView, BellRingsWithoutMovingTheCursor) {
  Rig rig(25, 80);
  Write(rig.model, "ab");
  rig.Render();
  Write(rig.model, "\a");
  // The comparison is exact: no colour and no cursor address may come with the bell.
  EXPECT_EQ(rig.Render(), "\a");
  EXPECT_TRUE(Shows(rig.term, rig.model));
}

TEST(TerminalView, ColoursMapToAnsi) {
  // PC colours have blue as bit 1 and red as bit 4, ANSI the reverse, so PC 1 is 34 and PC 4 is
  // 31. Colours 8 to 15 take the bright codes from 90 on.
  const char* want[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                          "90", "94", "92", "96", "91", "95", "93", "97"};
  for (int c = 0; c < 16; ++c) {
    // A fresh rig for each colour means none has been sent yet, so the sequence must appear for
    // every colour, 7 included.
    Rig rig(25, 80);
    rig.model.fg = static_cast<std::uint8_t>(c);
    ScreenPut(rig.model, 'x');
    EXPECT_NE(rig.Render().find(std::string("\x1b[") + want[c] + "mx"), std::string::npos) << "colour " << c;
  }
}

// 25 lines "line 1" to "line 25"; the cursor ends on row 25.
void WriteNumberedLines(Screen& m, int count) {
  for (int i = 1; i <= count; ++i) {
    Write(m, "line " + std::to_string(i));
    // No break follows the last line. After 24 lines the cursor is still on row 24; one more break
    // would move it to row 25 and shift what a 24-row terminal shows.
    if (i < count) Write(m, "\r\n");
  }
}

std::string TermRow(const Emulator& term, int row) {
  std::string text;
  for (int c = 0; c < term.cols(); ++c) {
    const VTermScreenCell cell = term.At(row, c);
    text += cell.chars[0] ? Utf8(cell.chars[0]) : " ";
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

TEST(TerminalView, TwentyFourRowsFollowTheCursorOnlyAsFarAsNeeded) {
  Rig rig(24, 80);
  WriteNumberedLines(rig.model, 24);
  rig.Render();
  EXPECT_EQ(TermRow(rig.term, 0), "line 1") << "the top rows while the cursor is on them";
  Write(rig.model, "\r\nline 25");
  rig.Render();
  EXPECT_EQ(TermRow(rig.term, 0), "line 2");
  EXPECT_EQ(TermRow(rig.term, 23), "line 25");
  EXPECT_TRUE(Shows(rig.term, rig.model));
  ScreenMoveCursor(rig.model, 1, 24);
  rig.Render();
  EXPECT_EQ(TermRow(rig.term, 0), "line 1") << "row 25 no longer needed";
  ScreenClear(rig.model);
  rig.Render();
  EXPECT_TRUE(Shows(rig.term, rig.model));
  EXPECT_EQ(TermRow(rig.term, 0), "");
}

TEST(TerminalView, NarrowTerminalNeverWraps) {
  Rig rig(25, 50);
  // Each 80 characters fill a row and wrap. The 25th row, of 'Y', wraps at the bottom and scrolls
  // the 'A' row away.
  for (int r = 0; r < 25; ++r) Write(rig.model, std::string(80, static_cast<char>('A' + r)));
  rig.Render();
  EXPECT_TRUE(Shows(rig.term, rig.model));
  EXPECT_EQ(TermRow(rig.term, 0), std::string(50, 'B')) << "the 25th row scrolled the model once";
  ScreenMoveCursor(rig.model, 70, 3);
  rig.Render();
  EXPECT_EQ(rig.term.Cursor().col, 49) << "the cursor stays in the last column shown";
}

// Bytes for a start screen: a cleared terminal, two centred lines and a
// coloured question, drawn as the console draws them, after every character.
TEST(TerminalViewBytes, StartScreenIsCheap) {
  struct Run {
    int fg;
    std::string text;
  };
  const std::vector<std::vector<Run>> lines = {
      {{12, "KELMOOR Restaurant & Tavern Installation"}},
      {{10, "Designed for your BBS by the module's author"}},
      {{10, "Do you wish to ["}, {11, "I"}, {10, "]nstall or ["}, {11, "U"}, {10, "]ninstall or ["},
       {11, "Q"}, {10, "]uit?"}},
  };
  const int start_cols[] = {20, 19, 1};
  const int start_rows[] = {1, 2, 6};

  Rig rig(25, 80);
  ScreenClear(rig.model);
  std::size_t total = rig.Render().size();
  // The clear is 4 + 3 + 4 = 11 bytes. A cursor address with two-digit row and column, ESC [ rr ;
  // cc H, is 8.
  std::size_t bound = 11 + 8;  // the clear, and a cursor placement
  int last_fg = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ScreenMoveCursor(rig.model, start_cols[i], start_rows[i]);
    total += rig.Render().size();
    bound += 8;  // one cursor address per line
    for (const Run& run : lines[i]) {
      rig.model.fg = static_cast<std::uint8_t>(run.fg);
      // A sequence such as ESC [ 92 m is 5 bytes. A run in the colour already set adds nothing, as
      // where the second line and the start of the third are both 10.
      if (run.fg != last_fg) bound += 5;  // one colour change per run
      last_fg = run.fg;
      for (char c : run.text) {
        ScreenPut(rig.model, static_cast<std::uint8_t>(c));
        total += rig.Render().size();
        ++bound;
      }
    }
  }
  // These breaks count in `total` but not in `bound`, so they must fit in what the 8-byte
  // allowances leave over; an address with a one-digit row is shorter than 8.
  Write(rig.model, "\r\n\r\n");
  total += rig.Render().size();
  EXPECT_TRUE(Shows(rig.term, rig.model));
  EXPECT_LE(total, bound);

  // Drawing it all at once costs no less than drawing as it is written.
  Rig once(25, 80);
  once.model = rig.model;
  once.model.bells = 0;
  EXPECT_GE(once.Render().size() + 8, total);
}

TEST(TerminalViewBytes, EchoAndEraseOfATypedCharacter) {
  Rig rig(25, 80);
  rig.model.fg = 11;
  Write(rig.model, "Name: ");
  rig.Render();
  EXPECT_EQ(rig.Render(), "") << "nothing changed, nothing sent";
  ScreenPut(rig.model, 'x');
  // Colour and cursor are already right from the prompt, so the character alone is enough.
  EXPECT_EQ(rig.Render(), "x");
  Write(rig.model, "\b \b");
  EXPECT_LE(rig.Render().size(), 3u);
  EXPECT_TRUE(Shows(rig.term, rig.model));
  rig.model.fg = 14;
  ScreenPut(rig.model, 'y');
  EXPECT_EQ(rig.Render(), "\x1b[93my");
}

TEST(TerminalViewBytes, LineBreakIsTwoBytes) {
  Rig rig(25, 80);
  Write(rig.model, "first");
  rig.Render();
  Write(rig.model, "\r\n");
  EXPECT_EQ(rig.Render(), "\r\n");
}

class ScrollBytes : public testing::TestWithParam<Size> {};

TEST_P(ScrollBytes, ScrollingSendsOnlyTheNewLine) {
  const Size size = GetParam();
  Rig rig(size.rows, size.cols);
  for (int i = 1; i <= 25; ++i) {
    // Neighbouring rows hold different letters, so repainting the rows instead of scrolling would
    // cost 70 bytes for each and go far beyond the limit below.
    Write(rig.model, std::string(70, static_cast<char>('a' + i % 26)));
    if (i < 25) Write(rig.model, "\r\n");
  }
  rig.Render();
  ASSERT_TRUE(Shows(rig.term, rig.model));
  Write(rig.model, "\r\nnew line");
  const std::string bytes = rig.Render();
  EXPECT_TRUE(Shows(rig.term, rig.model));
  EXPECT_LE(bytes.size(), 40u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScrollBytes, testing::Values(Size{25, 80}, Size{24, 80}, Size{30, 100}),
                         [](const auto& info) {
                           return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

TEST(TerminalViewBytes, ClearingAFullScreenIsCheap) {
  Rig rig(25, 80);
  // 79 characters stay one short of the wrap, so each line takes one row, and after 24 of them the
  // cursor is on row 25 with nothing scrolled.
  for (int i = 0; i < 24; ++i) Write(rig.model, std::string(79, '#') + "\r\n");
  rig.Render();
  ScreenClear(rig.model);
  // The 11-byte clear fits in this limit; overwriting 24 * 79 = 1896 cells with spaces would not.
  EXPECT_LE(rig.Render().size(), 12u);
  EXPECT_TRUE(Shows(rig.term, rig.model));
}

}  // namespace
