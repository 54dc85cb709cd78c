/*
 * Walks the text one unit at a time: printable ASCII is copied, a whole UTF-8 character is copied
 * unless a terminal acts on it, and anything else becomes hex escapes. Each pass removes at least
 * one byte, so the loop ends on any input.
 */
#include "platform/charset/printable_text.h"

#include <cstdint>

#include "platform/charset/utf8.h"

namespace {

void PutEscaped(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out += "\\x";
    // High half first: byte 0x1B gives digits 1 and b.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

// The length of the whole UTF-8 character at the start of `text`, and the
// character; 0 where the bytes are no such character.
std::size_t CharacterAt(std::string_view text, char32_t& c) {
  const auto lead = static_cast<std::uint8_t>(text[0]);
  const int more = Utf8Continuations(lead);
  // A character cut off by the end of the text counts as none, which also keeps the loop below in
  // range.
  if (more == 0 || text.size() < static_cast<std::size_t>(more) + 1) return 0;
  c = Utf8LeadBits(lead);
  for (int i = 1; i <= more; ++i) {
    const auto b = static_cast<std::uint8_t>(text[static_cast<std::size_t>(i)]);
    if (!Utf8ContinuationFits(lead, b, i == 1)) return 0;
    c = c << 6 | (b & 0x3F);
  }
  return static_cast<std::size_t>(more) + 1;
}

bool ActedOn(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      text.remove_prefix(1);
      continue;
    }
    char32_t c = 0;
    const std::size_t size = b < 0x80 ? 0 : CharacterAt(text, c);
    if (size == 0) {
      // Only one byte goes, so what follows gets its own chance: E2 41 becomes \xe2A.
      PutEscaped(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (ActedOn(c)) {
      PutEscaped(out, text.substr(0, size));
    } else {
      out.append(text.substr(0, size));
    }
    text.remove_prefix(size);
  }
  return out;
}
