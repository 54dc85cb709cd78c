// The screen model as plain lines: every row once, when the cursor leaves it,
// however far the screen scrolls in between.
#include "platform/term/screen_transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Writes `text` a character at a time, transcribing after each, as the
// console does.
void Put(Screen& s, Transcript& t, std::string_view text, std::string& out) {
  for (char c : text) {
    ScreenPut(s, static_cast<std::uint8_t>(c));
    TranscribeLeftRows(t, s, out);
  }
}

TEST(ScreenTranscript, RowsOnceLeftWithoutTrailingBlanks) {
  Screen s;
  Transcript t;
  std::string out;
  Put(s, t, "\r\n\r\n  Prompt: answer   ", out);
  EXPECT_EQ(out, "\n\n");  // the row being written waits
  Put(s, t, "\b\b\bx\r\n", out);
  EXPECT_EQ(out, "\n\n  Prompt: answerx\n");
  Put(s, t, "last", out);
  TranscribeRest(t, s, out);
  EXPECT_EQ(out, "\n\n  Prompt: answerx\nlast\n");
}

// The whole transcript of `text` written on a fresh screen.
std::string TranscriptOf(std::string_view text) {
  Screen s;
  Transcript t;
  std::string out;
  Put(s, t, text, out);
  TranscribeRest(t, s, out);
  return out;
}

TEST(ScreenTranscript, GlyphsAsUtf8) {
  EXPECT_EQ(TranscriptOf(std::string("Caf\x82 \x01\x7f\x1b\xdb", 9)),
            "Caf\xc3\xa9 \xe2\x98\xba\xe2\x8c\x82\xe2\x86\x90\xe2\x96\x88\n");
}

TEST(ScreenTranscript, AnEmptyCursorRowAtTheEndIsNoLine) { EXPECT_EQ(TranscriptOf("one\r\n"), "one\n"); }

TEST(ScreenTranscript, AFullRowWrapsAndEveryScrolledRowComesOnce) {
  Screen s;
  Transcript t;
  std::string out, want;
  // 60 lines scroll the screen 35 times; one text of 200 characters wraps
  // over three rows.
  for (int i = 0; i < 60; ++i) {
    Put(s, t, "line " + std::to_string(i) + "\r\n", out);
    want += "line " + std::to_string(i) + "\n";
  }
  Put(s, t, std::string(200, 'w'), out);
  TranscribeRest(t, s, out);
  want += std::string(80, 'w') + "\n" + std::string(80, 'w') + "\n" + std::string(40, 'w') + "\n";
  EXPECT_EQ(out, want);
}

// The new screen's rows come from its top, wherever the old one ended.
TEST(ScreenTranscript, AfterAClearRowsStartAgain) {
  const struct {
    const char* before;
    const char* want;
  } cases[] = {
      {"before", "before\n\n\n    after\n"},
      {"one\r\ntwo\r\nthree\r\nfour\r\nbefore", "one\ntwo\nthree\nfour\nbefore\n\n\n    after\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Screen s;
    Transcript t;
    std::string out;
    Put(s, t, c.before, out);
    TranscribeRest(t, s, out);
    ScreenClear(s);
    TranscriptRestart(t, s);
    ScreenMoveCursor(s, 5, 3);
    TranscribeLeftRows(t, s, out);
    Put(s, t, "after\r\n", out);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
