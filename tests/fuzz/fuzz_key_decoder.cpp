// The key decoder over arbitrary terminal byte streams. A plain reading of
// the byte stream (ECMA-48 escape sequences with the xterm, rxvt and Linux
// console forms, UTF-8) says which bytes lie inside a sequence, and so must
// yield nothing, and which plain bytes must yield exactly their key.
//
// Input: the first byte picks the Linux console's F-key numbering (bit 0);
// then terminal bytes, where 0xFF stands for "the wait ran out" and 0xFF
// 0xFF for the byte 0xFF itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/charset/cp437.h"
#include "platform/term/key_decoder.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kTimeout = 0xFF;

// Every PC key code the key map defines: F1-F12 and the cursor block,
// plain and with Shift, Ctrl and Alt; Alt with a letter or a digit.
std::array<bool, 256> DefinedCodes() {
  std::array<bool, 256> defined{};
  auto add = [&](int from, int to) {
    for (int c = from; c <= to; ++c) defined[c] = true;
  };
  add(59, 68);    // F1-F10
  add(84, 93);    // Shift-F1..F10
  add(94, 103);   // Ctrl-F1..F10
  add(104, 113);  // Alt-F1..F10
  add(133, 140);  // F11, F12, and with Shift, Ctrl, Alt
  for (int c : {71, 72, 73, 75, 77, 79, 80, 81, 82, 83,            // Home ... Del, also shifted
                119, 141, 132, 115, 116, 117, 145, 118, 146, 147,  // with Ctrl
                151, 152, 153, 155, 157, 159, 160, 161, 162, 163}) {  // with Alt
    defined[c] = true;
  }
  add(16, 25);    // Alt-Q .. Alt-P
  add(30, 38);    // Alt-A .. Alt-L
  add(44, 50);    // Alt-Z .. Alt-M
  add(120, 129);  // Alt-1 .. Alt-0
  return defined;
}

const std::array<bool, 256> kDefined = DefinedCodes();

// Alt with a letter or digit: the key's scan code, by the rows of the keyboard.
int AltCode(std::uint8_t b) {
  static const std::string rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const int first[] = {16, 30, 44};
  const char upper = static_cast<char>(b >= 'a' && b <= 'z' ? b - 32 : b);
  for (int r = 0; r < 3; ++r) {
    const std::size_t at = rows[r].find(upper);
    if (at != std::string::npos && upper != '\0') return first[r] + static_cast<int>(at);
  }
  if (b >= '1' && b <= '9') return 120 + (b - '1');
  if (b == '0') return 129;
  return -1;
}

// What one byte must yield.
struct Expect {
  enum Kind { Free, Silent, Final, Exact } kind = Free;
  std::vector<Key> keys;  // for Exact
};

Expect Exactly(std::vector<Key> keys) { return Expect{Expect::Exact, std::move(keys)}; }

// The reading of the byte stream, independent of the decoder's own.
struct Reading {
  enum State { Ground, Escape, Csi, Ss3, Utf8 } state = Ground;
  std::size_t body = 0;       // parameter and intermediate bytes so far (Csi, Ss3)
  bool linux_form = false;    // ESC [ [ ...
  int utf8_left = 0;          // continuation bytes still to come
  std::uint8_t utf8_lead = 0;
  char32_t utf8_code = 0;
};

// A byte met at rest; `idle` says the decoder held nothing before it.
Expect AtRest(Reading& r, std::uint8_t b, bool idle) {
  r = Reading{};
  if (b == kEsc) {
    r.state = Reading::Escape;
    return {};
  }
  if (b >= 0x80) {
    if (b >= 0xC2 && b <= 0xF4) {
      r.state = Reading::Utf8;
      r.utf8_lead = b;
      r.utf8_left = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
      r.utf8_code = b & (b < 0xE0 ? 0x1F : b < 0xF0 ? 0x0F : 0x07);
    }
    return idle ? Expect{Expect::Silent, {}} : Expect{};
  }
  if (!idle || b == 0) return {};
  if (b == 0x7F || b == 8) return Exactly({Key{Key::Char, 8}});  // both are Backspace
  return Exactly({Key{Key::Char, b}});
}

bool ContinuesUtf8(const Reading& r, std::uint8_t b) {
  if (b < 0x80 || b > 0xBF) return false;
  const bool first = (r.utf8_lead < 0xE0 ? 1 : r.utf8_lead < 0xF0 ? 2 : 3) == r.utf8_left;
  if (!first) return true;
  // No overlong forms, surrogates or codes past U+10FFFF.
  switch (r.utf8_lead) {
    case 0xE0: return b >= 0xA0;
    case 0xED: return b <= 0x9F;
    case 0xF0: return b >= 0x90;
    case 0xF4: return b <= 0x8F;
    default: return true;
  }
}

Expect Step(Reading& r, std::uint8_t b, bool idle, std::uint8_t quit) {
  if (b == quit) {  // Ctrl-Break, whatever came before
    r = Reading{};
    return Exactly({Key{Key::Break, 0}});
  }
  switch (r.state) {
    case Reading::Ground:
      return AtRest(r, b, idle);
    case Reading::Escape:
      if (b == '[' || b == 'O') {
        r = Reading{};
        r.state = b == '[' ? Reading::Csi : Reading::Ss3;
        return Expect{Expect::Silent, {}};
      }
      if (b == kEsc) {  // the first Esc stood alone: it is 27 at once, a new one starts
        r = Reading{};
        r.state = Reading::Escape;
        return Exactly({Key{Key::Char, 27}});
      }
      if (b < 0x20 || b >= 0x7F) return AtRest(r, b, false);
      r = Reading{};
      if (AltCode(b) >= 0) return Exactly({Key{Key::Extended, static_cast<std::uint8_t>(AltCode(b))}});
      return {};
    case Reading::Csi:
    case Reading::Ss3: {
      const bool csi = r.state == Reading::Csi;
      if (csi && b == '[' && r.body == 0 && !r.linux_form) {
        r.linux_form = true;
        return Expect{Expect::Silent, {}};
      }
      // rxvt ends its shifted keys with '$', an intermediate byte elsewhere.
      const bool final = (b >= 0x40 && b <= 0x7E) || (csi && b == '$');
      if (final) {
        r = Reading{};
        return Expect{Expect::Final, {}};
      }
      if (b >= 0x20 && b <= 0x3F) {
        ++r.body;
        return Expect{Expect::Silent, {}};
      }
      return AtRest(r, b, false);  // a sequence cut short by a control or non-ASCII byte
    }
    case Reading::Utf8:
      if (!ContinuesUtf8(r, b)) return AtRest(r, b, true);
      r.utf8_code = (r.utf8_code << 6) | (b & 0x3F);
      if (--r.utf8_left > 0) return Expect{Expect::Silent, {}};
      {
        const int code = Cp437FromUnicode(r.utf8_code);
        r = Reading{};
        if (code < 0) return Exactly({});
        return Exactly({Key{Key::Char, static_cast<std::uint8_t>(code)}});
      }
  }
  return {};
}

// What the wait running out must yield: Esc alone is 27, Esc O is Alt-O.
std::vector<Key> AtTimeout(const Reading& r) {
  if (r.state == Reading::Escape) return {Key{Key::Char, 27}};
  if (r.state == Reading::Ss3 && r.body == 0) return {Key{Key::Extended, 24}};
  return {};
}

std::string Describe(const std::vector<Key>& keys) {
  std::string text = "[";
  for (const Key& k : keys) {
    if (text.size() > 1) text += ' ';
    text += k.kind == Key::Char ? "char " : k.kind == Key::Extended ? "ext " : "break ";
    text += std::to_string(k.code);
  }
  return text + "]";
}

void CheckKeys(const std::vector<Key>& keys, bool from_timeout, const Expect& expect,
               const std::string& fed) {
  auto got = [&] { return Escaped(fed) + " gave " + Describe(keys); };
  FUZZ_CHECK(keys.size() <= 2, got());
  for (const Key& k : keys) {
    if (k.kind == Key::Extended) FUZZ_CHECK(kDefined[k.code], got() + ": a code the key map lacks");
    if (k.kind == Key::Char) {
      FUZZ_CHECK(k.code != 0, got() + ": a character 0 reads as an extended key");
      FUZZ_CHECK(k.code != 27 || from_timeout || expect.kind == Expect::Exact,
                 got() + ": Esc without the wait");
    }
    if (k.kind == Key::Break) FUZZ_CHECK(expect.kind == Expect::Exact, got() + ": a stray break");
  }
  switch (expect.kind) {
    case Expect::Free:
      // A DEL comes only from the byte itself or code page 437's house glyph.
      for (const Key& k : keys) FUZZ_CHECK(k.kind != Key::Char || k.code != 127, got());
      break;
    case Expect::Silent:
      FUZZ_CHECK(keys.empty(), got() + " inside a sequence");
      break;
    case Expect::Final:
      FUZZ_CHECK(keys.size() <= 1 && (keys.empty() || keys[0].kind == Key::Extended),
                 got() + " at the end of a sequence");
      break;
    case Expect::Exact:
      FUZZ_CHECK(keys == expect.keys, got() + ", expected " + Describe(expect.keys));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  KeyDecoder d;
  d.linux_console = (data[0] & 1) != 0;
  Reading r;
  std::string fed;  // the stream so far, for the messages
  for (std::size_t i = 1; i < size; ++i) {
    std::vector<Key> keys;
    if (data[i] == kTimeout && !(i + 1 < size && data[i + 1] == kTimeout)) {
      const std::vector<Key> expected = AtTimeout(r);
      DecodeTimeout(d, keys);
      fed += "<wait>";
      CheckKeys(keys, true, Exactly(expected), fed);
      FUZZ_CHECK(!DecoderMidSequence(d), Escaped(fed) + ": still in a sequence after the wait");
      r = Reading{};
      continue;
    }
    if (data[i] == kTimeout) ++i;
    const std::uint8_t b = data[i];
    const bool idle = !DecoderMidSequence(d);
    const Expect expect = Step(r, b, idle, d.quit_char);
    DecodeByte(d, b, keys);
    fed += static_cast<char>(b);
    CheckKeys(keys, false, expect, fed);
    FUZZ_CHECK(d.sequence_length <= kMaxSequenceBytes,
               Escaped(fed) + ": " + std::to_string(d.sequence_length) + " bytes held");
  }
  return 0;
}
