#pragma once
// UTF-8 encoding of one Unicode character.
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
