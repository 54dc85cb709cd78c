/*
 * Converts one UTF-8 answer to code page 437 a character at a time, stopping at the first one it
 * must refuse and naming its position. ASCII passes unchanged; other characters are checked,
 * decoded and looked up. After a refusal the output may hold the part already converted, so
 * callers go by the return value.
 */
#include "app/answer_text.h"

#include <cstdint>
#include <cstdio>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"
#include "platform/term/console_primitives.h"

bool AnswerFromUtf8(const std::string& utf8, std::string& cp437, std::string& reason) {
  cp437.clear();
  std::size_t at = 0;
  std::size_t characters = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[at]);
    ++characters;
    const std::string place = "character " + std::to_string(characters);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", lead);
        reason = place + " is the control character " + code + ", which cannot be typed";
        return false;
      }
      cp437 += static_cast<char>(lead);
      ++at;
      continue;
    }
    // The keyboard's rules.
    const std::size_t continuations = static_cast<std::size_t>(Utf8Continuations(lead));
    const std::size_t length = continuations + 1;
    // The length test has to come before the loop, which reads utf8[at + k] without a bounds check
    // of its own.
    bool valid = continuations != 0 && at + length <= utf8.size();
    char32_t c = Utf8LeadBits(lead);
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto b = static_cast<std::uint8_t>(utf8[at + k]);
      valid = Utf8ContinuationFits(lead, b, k == 1);
      // A continuation byte adds six bits: for C3 A9 the lead gives 3, and 3 * 64 + 0x29 is
      // U+00E9.
      c = (c << 6) | (b & 0x3F);
    }
    if (!valid) {
      reason = place + " is not valid UTF-8";
      return false;
    }
    const int code = Cp437FromUnicode(c);
    if (code < 0x7F) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
      reason = place + " (" + utf8.substr(at, length) + ", " + name + ") has no code page 437 code";
      return false;
    }
    cp437 += static_cast<char>(code);
    at += length;
  }
  // Converted bytes are counted, one per character, so a letter of two UTF-8 bytes counts once.
  if (cp437.size() > kReadLineMax) {
    reason = std::to_string(cp437.size()) + " characters, more than the " + std::to_string(kReadLineMax) +
             " an answer holds";
    return false;
  }
  return true;
}
