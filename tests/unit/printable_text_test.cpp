// Text from outside on standard output and error: what a terminal would act
// on is written as \xNN, everything else stays.
#include "platform/charset/printable_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Checks that PrintableText writes control characters and broken UTF-8 as \xNN, byte by byte, and
// leaves other text alone. A table gives exact results for the boundary cases, and a run over
// random bytes checks two properties that hold for any input.
struct Case {
  const char* what;
  std::string in, out;
};

// Each bad byte is escaped on its own, so a cut three-byte character gives two escapes and the z
// after it stays. Neighbours mark the limits: \xc2\x9f, the last C1 control, is escaped while
// \xc2\xa0 passes. A backslash is not doubled, so DOS paths stay readable.
TEST(PrintableText, ControlsAndBrokenUtf8AreWrittenAsTheirBytes) {
  const Case cases[] = {
      {"plain text and a DOS path", "C:\\LORD\\3RDPARTY.DAT: Access denied", "C:\\LORD\\3RDPARTY.DAT: Access denied"},
      {"empty", "", ""},
      {"an OSC title and a screen clear", "x\x1b]0;owned\x07\x1b[2J", "x\\x1b]0;owned\\x07\\x1b[2J"},
      {"line ends, tab and NUL", std::string("a\r\nb\tc\0d", 8), "a\\x0d\\x0ab\\x09c\\x00d"},
      {"DEL", "a\x7f" "b", "a\\x7fb"},
      {"the last printable ASCII and the first control", "~\x1f", "~\\x1f"},
      {"two-, three- and four-byte characters", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"the highest character", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"a C1 control (CSI) and the last C1 and first after it", "\xc2\x9b" "2J\xc2\x9f\xc2\xa0", "\\xc2\\x9b2J\\xc2\\x9f\xc2\xa0"},
      {"text direction turned round", "a\xe2\x80\xae" "b\xe2\x81\xa6" "c\xe2\x80\xad\xe2\x80\xaf", "a\\xe2\\x80\\xaeb\\xe2\\x81\\xa6c\\xe2\\x80\\xad\xe2\x80\xaf"},
      {"a code page 437 letter", "C:\\CAF\x90", "C:\\CAF\\x90"},
      {"a lone continuation byte", "\x80" "a", "\\x80a"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"F5 and FF", "\xf5\xff", "\\xf5\\xff"},
      {"a character cut at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
      {"a character cut by an ASCII byte", "\xe2\x82z", "\\xe2\\x82z"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.what;
}

// Whatever comes in, nothing that comes out is a control or broken UTF-8,
// and text without such bytes comes out unchanged.
TEST(PrintableText, NothingAnyInputGivesReachesTheTerminalAsAControl) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 2000; ++round) {
    std::string in(random() % 40, '\0');
    for (char& c : in) c = static_cast<char>(random() % 256);
    const std::string out = PrintableText(in);
    for (unsigned char b : out) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "round " << round;
    // The byte check above lets anything from 0x80 up pass; broken UTF-8 or a C1 control left in
    // the output would be escaped here and change the text.
    EXPECT_EQ(PrintableText(out), out) << "escaped text is printable text";
  }
}

}  // namespace
