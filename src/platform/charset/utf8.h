#pragma once
// UTF-8: the encoding of one Unicode character, and the rules a decoder
// keeps to take only the shortest forms of U+0080 to U+10FFFF.
#include <cstdint>
#include <string_view>

struct Utf8Bytes {
  char bytes[4] = {};
  std::uint8_t size = 0;
  constexpr std::string_view text() const { return {bytes, size}; }
};

constexpr Utf8Bytes EncodeUtf8(char32_t c) {
  Utf8Bytes u;
  if (c < 0x80) {
    u.bytes[0] = static_cast<char>(c);
    u.size = 1;
  } else if (c < 0x800) {
    u.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    u.size = 2;
  } else if (c < 0x10000) {
    u.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    u.size = 3;
  } else {
    u.bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    u.bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    u.bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    u.size = 4;
  }
  return u;
}

// The continuation bytes that follow `lead` in a character of two to four
// bytes: 1 to 3; 0 for a byte that begins none (ASCII, a continuation byte,
// the overlong leads C0 and C1, F5 to FF).
constexpr int Utf8Continuations(std::uint8_t lead) {
  return lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
}

// The bits of the character that `lead` carries.
constexpr char32_t Utf8LeadBits(std::uint8_t lead) { return lead & (lead < 0xE0 ? 0x1F : lead < 0xF0 ? 0x0F : 0x07); }

// Whether `b` may come next after `lead`; the first continuation byte is
// narrowed so that no overlong form, surrogate or code past U+10FFFF passes.
constexpr bool Utf8ContinuationFits(std::uint8_t lead, std::uint8_t b, bool first) {
  if (b < 0x80 || b > 0xBF) return false;
  if (!first) return true;
  if (lead == 0xE0) return b >= 0xA0;
  if (lead == 0xED) return b <= 0x9F;
  if (lead == 0xF0) return b >= 0x90;
  if (lead == 0xF4) return b <= 0x8F;
  return true;
}
