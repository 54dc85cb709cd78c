// Code page 437: every glyph against an oracle of its own, both ways.
#include "platform/charset/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "platform/charset/utf8.h"

namespace {

// The PC's glyphs for the control codes 1 to 31 (0 shows blank), as
// printed in the PC's character set tables.
const char* const kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
const char* const kDelGlyph = "⌂";

// glibc's IBM437 converter, for the codes 128 to 255.
std::string HostGlyph(std::uint8_t code) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "the host's iconv has no IBM437";
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in[1] = {static_cast<char>(code)};
  char out[8] = {};
  char* in_p = in;
  char* out_p = out;
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return {};
  return std::string(out, sizeof out - out_left);
}

// The Unicode character of one UTF-8 glyph.
char32_t Decode(const std::string& utf8) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

std::string Expected(int code) {
  if (code < 32) return kControlGlyphs[code];
  if (code == 127) return kDelGlyph;
  if (code < 128) return std::string(1, static_cast<char>(code));
  return HostGlyph(static_cast<std::uint8_t>(code));
}

TEST(Cp437, EveryCodeShowsItsGlyph) {
  for (int code = 0; code < 256; ++code) {
    const std::string want = Expected(code);
    ASSERT_FALSE(want.empty()) << code;
    EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(code)), want) << "code " << code;
  }
}

// A typed character lands in the records as the byte whose glyph it is.
TEST(Cp437, EveryGlyphFrom127To255TypesItsCode) {
  for (int code = 127; code < 256; ++code) {
    EXPECT_EQ(Cp437FromUnicode(Decode(Expected(code))), code) << "glyph " << Expected(code);
  }
}

TEST(Cp437, ControlGlyphsAndForeignCharactersTypeNoControl) {
  for (int code = 1; code < 32; ++code) {
    EXPECT_EQ(Cp437FromUnicode(Decode(kControlGlyphs[code])), -1) << kControlGlyphs[code];
  }
  for (char32_t c : {U'\u20AC', U'\u00C0', U'\u4E2D', U'\u0100'}) EXPECT_EQ(Cp437FromUnicode(c), -1);
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_EQ(Cp437FromUnicode(c), static_cast<int>(c));
}

// Host names are matched in UTF-8: ASCII as it is, every code from 128 on as
// its glyph, controls untouched.
TEST(Cp437, TextBecomesUtf8CodeByCode) {
  std::string all, want;
  for (int code = 1; code < 256; ++code) {
    all += static_cast<char>(code);
    want += code < 128 ? std::string(1, static_cast<char>(code)) : HostGlyph(static_cast<std::uint8_t>(code));
  }
  EXPECT_EQ(Cp437ToUtf8(all), want);
  EXPECT_EQ(Cp437ToUtf8("\x80LL\x9a"), "\xc3\x87LL\xc3\x9c");
}

// A code page 437 terminal gets each byte as it is, but a '?' for a control
// code it would act on, and a blank for 0.
TEST(Cp437, TerminalBytesStandInForControls) {
  for (int code = 0; code < 256; ++code) {
    const std::string want = code == 0                 ? " "
                             : code < 32 || code == 127 ? "?"
                                                        : std::string(1, static_cast<char>(code));
    EXPECT_EQ(Cp437TerminalByte(static_cast<std::uint8_t>(code)), want) << "code " << code;
  }
}

// The glyphs' encoder against glibc's, over every Unicode scalar value: the
// test harness reads the screen through it too.
TEST(Utf8, EncodesEveryCharacterAsTheCLibraryDoes) {
  iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                  static_cast<char>((c >> 16) & 0xFF), 0};
    char out[8];
    char* in_p = in;
    char* out_p = out;
    std::size_t in_left = 4, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<std::size_t>(-1)) << static_cast<unsigned>(c);
    const std::string want(out, sizeof out - out_left);
    if (EncodeUtf8(c).text() != want && ++mismatches <= 5) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
  }
  iconv_close(cd);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
