#include "platform/term/key_decoder.h"

#include <optional>
#include <string_view>

#include "platform/charset/cp437.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

enum class Named { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
                   Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };

struct Modifiers {
  bool shift = false, alt = false, ctrl = false;
};

struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

// The PC keyboard's codes for the named keys, in the order of `Named`.
constexpr ScanCodes kScan[] = {
    {59, 84, 94, 104},   {60, 85, 95, 105},   {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},   {64, 89, 99, 109},   {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},  {68, 93, 103, 113},  {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},  {72, 72, 141, 152},  {73, 73, 132, 153},  {75, 75, 115, 155},
    {77, 77, 116, 157},  {79, 79, 117, 159},  {80, 80, 145, 160},  {81, 81, 118, 161},
    {82, 82, 146, 162},  {83, 83, 147, 163},
};

// rxvt's arrows with a lower-case final: a, b, c, d.
constexpr Named kRxvtArrows[4] = {Named::Up, Named::Down, Named::Right, Named::Left};

std::uint8_t ScanCode(Named key, Modifiers m) {
  const ScanCodes& s = kScan[static_cast<int>(key)];
  // The PC gives Alt precedence over Ctrl, and Ctrl over Shift.
  return m.alt ? s.alt : m.ctrl ? s.ctrl : m.shift ? s.shift : s.plain;
}

// The PC code of Alt with a letter or digit key.
std::optional<std::uint8_t> AltScanCode(std::uint8_t ch) {
  static constexpr std::uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  if (ch >= 'a' && ch <= 'z') return kLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kLetters[ch - 'A'];
  if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(120 + (ch - '1'));
  if (ch == '0') return 129;
  return std::nullopt;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::optional<Modifiers> XtermModifiers(int param) {
  if (param < 1 || param > 16) return std::nullopt;
  int bits = param - 1;
  return Modifiers{(bits & 1) != 0, (bits & 10) != 0, (bits & 4) != 0};
}

// Parameters of a sequence: numbers separated by ';', empty ones absent (0).
std::optional<std::vector<int>> Params(std::string_view text) {
  std::vector<int> params{0};
  for (char c : text) {
    if (c == ';') {
      params.push_back(0);
    } else if (c >= '0' && c <= '9') {
      params.back() = params.back() * 10 + (c - '0');
      if (params.back() > 999) return std::nullopt;
    } else {
      return std::nullopt;  // private markers, sub-parameters: not a key
    }
  }
  if (params.size() > 2) return std::nullopt;
  return params;
}

std::optional<Named> CursorKeyOfFinal(char final) {
  switch (final) {
    case 'A': return Named::Up;
    case 'B': return Named::Down;
    case 'C': return Named::Right;
    case 'D': return Named::Left;
    case 'H': return Named::Home;
    case 'F': return Named::End;
    case 'P': return Named::F1;
    case 'Q': return Named::F2;
    case 'R': return Named::F3;
    case 'S': return Named::F4;
    default: return std::nullopt;
  }
}

// The VT220 key numbers of CSI n ~; shifted function keys F13..F20 come
// back as Shift with a lower F key.
std::optional<Named> KeyOfNumber(int n, bool linux_console, bool& shifted) {
  shifted = false;
  switch (n) {
    case 1: case 7: return Named::Home;
    case 2: return Named::Ins;
    case 3: return Named::Del;
    case 4: case 8: return Named::End;
    case 5: return Named::PgUp;
    case 6: return Named::PgDn;
    case 11: case 12: case 13: case 14: case 15:
      return static_cast<Named>(static_cast<int>(Named::F1) + (n - 11));
    case 17: case 18: case 19: case 20: case 21:
      return static_cast<Named>(static_cast<int>(Named::F6) + (n - 17));
    case 23: return Named::F11;
    case 24: return Named::F12;
    default: break;
  }
  static constexpr int kHighKeys[8] = {25, 26, 28, 29, 31, 32, 33, 34};  // F13..F20
  for (int i = 0; i < 8; ++i) {
    if (kHighKeys[i] == n) {
      shifted = true;
      return static_cast<Named>(static_cast<int>(Named::F1) + i + (linux_console ? 0 : 2));
    }
  }
  return std::nullopt;
}

// ESC [ params final.
std::optional<std::uint8_t> CsiKey(const KeyDecoder& d, std::string_view body, char final) {
  if (body == "[") {  // Linux console F1..F5: ESC [ [ A..E
    if (final >= 'A' && final <= 'E') return ScanCode(static_cast<Named>(final - 'A'), {});
    return std::nullopt;
  }
  auto params = Params(body);
  if (!params) return std::nullopt;
  const bool has_second = params->size() == 2;
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    bool shifted = false;
    auto key = KeyOfNumber((*params)[0], d.linux_console, shifted);
    if (!key) return std::nullopt;
    Modifiers m;
    if (final == '~') {
      if (has_second) {
        auto xm = XtermModifiers((*params)[1]);
        if (!xm) return std::nullopt;
        m = *xm;
      }
    } else {
      if (has_second) return std::nullopt;
      m.shift = final == '$' || final == '@';  // rxvt's suffixes
      m.ctrl = final == '^' || final == '@';
    }
    m.shift = m.shift || shifted;
    return ScanCode(*key, m);
  }
  if (final >= 'a' && final <= 'd' && body.empty()) {  // rxvt's Shift with arrows
    return ScanCode(kRxvtArrows[final - 'a'], {true, false, false});
  }
  auto key = CursorKeyOfFinal(final);
  if (!key) return std::nullopt;
  Modifiers m;
  if (has_second) {
    if ((*params)[0] != 1 && (*params)[0] != 0) return std::nullopt;
    auto xm = XtermModifiers((*params)[1]);
    if (!xm) return std::nullopt;
    m = *xm;
  } else if (!body.empty()) {
    return std::nullopt;
  }
  return ScanCode(*key, m);
}

// ESC O [modifier] final.
std::optional<std::uint8_t> Ss3Key(std::string_view body, char final) {
  Modifiers m;
  if (!body.empty()) {
    auto params = Params(body);
    if (!params) return std::nullopt;
    int mod = params->size() == 2 ? (*params)[1] : (*params)[0];
    auto xm = XtermModifiers(mod);
    if (!xm) return std::nullopt;
    m = *xm;
  }
  if (final >= 'a' && final <= 'd' && body.empty()) {  // rxvt's Ctrl with arrows
    return ScanCode(kRxvtArrows[final - 'a'], {false, false, true});
  }
  auto key = CursorKeyOfFinal(final);
  if (!key) return std::nullopt;
  return ScanCode(*key, m);
}

void Emit(std::vector<Key>& out, std::optional<std::uint8_t> extended) {
  if (extended) out.push_back(Key{Key::Extended, *extended});
}

bool IsControl(std::uint8_t b) { return b < 0x20 || b == 0x7F; }

void Start(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  if (b == kEsc) {
    d.pending.assign(1, static_cast<char>(kEsc));
  } else if (b == 0) {
    // Ctrl-@: a character 0 would read as the start of a key without one.
  } else if (b == 0x7F || b == 8) {
    out.push_back(Key{Key::Char, 8});
  } else if (b < 0x80) {
    out.push_back(Key{Key::Char, b});
  } else if (b >= 0xC2 && b <= 0xF4) {
    d.pending.assign(1, static_cast<char>(b));
  }
  // Other bytes cannot begin a UTF-8 character: dropped.
}

std::size_t Utf8Length(std::uint8_t lead) { return lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

void Utf8Byte(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  const auto lead = static_cast<std::uint8_t>(d.pending[0]);
  bool valid = b >= 0x80 && b <= 0xBF;
  if (valid && d.pending.size() == 1) {  // no overlong forms, surrogates or codes past U+10FFFF
    if (lead == 0xE0) valid = b >= 0xA0;
    if (lead == 0xED) valid = b <= 0x9F;
    if (lead == 0xF0) valid = b >= 0x90;
    if (lead == 0xF4) valid = b <= 0x8F;
  }
  if (!valid) {
    d.pending.clear();
    Start(d, b, out);
    return;
  }
  d.pending += static_cast<char>(b);
  if (d.pending.size() < Utf8Length(lead)) return;
  const std::size_t n = d.pending.size();
  char32_t c = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<std::uint8_t>(d.pending[i]) & 0x3F);
  d.pending.clear();
  int code = Cp437FromUnicode(c);
  if (code >= 0x7F) out.push_back(Key{Key::Char, static_cast<std::uint8_t>(code)});
}

void EscapeByte(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  if (d.pending.size() == 1 && !d.overlong) {
    if (b == '[' || b == 'O') {
      d.pending += static_cast<char>(b);
    } else if (b == kEsc) {
      out.push_back(Key{Key::Char, 27});
    } else if (auto alt = AltScanCode(b)) {
      d.pending.clear();
      out.push_back(Key{Key::Extended, *alt});
    } else if (b >= 0x20 && b < 0x7F) {
      d.pending.clear();  // Alt with a key the PC gives no code for
    } else {
      d.pending.clear();  // Alt with a control or non-ASCII key: the key alone
      Start(d, b, out);
    }
    return;
  }
  if (IsControl(b) || b >= 0x80) {  // a sequence cut short: dropped
    DecoderReset(d);
    Start(d, b, out);
    return;
  }
  const bool csi = d.pending[1] == '[';
  const std::string_view body = std::string_view(d.pending).substr(2);
  const bool final = (b >= 0x40 && b <= 0x7E && !(csi && body.empty() && b == '[' && !d.overlong)) ||
                     (csi && b == '$');
  if (!final) {
    if (d.pending.size() < kMaxPendingBytes) {
      d.pending += static_cast<char>(b);
    } else {
      d.overlong = true;
    }
    return;
  }
  if (!d.overlong) {
    const char f = static_cast<char>(b);
    Emit(out, csi ? CsiKey(d, body, f) : Ss3Key(body, f));
  }
  DecoderReset(d);
}

}  // namespace

void DecodeByte(KeyDecoder& d, std::uint8_t byte, std::vector<Key>& out) {
  if (byte == d.quit_char) {
    DecoderReset(d);
    out.push_back(Key{Key::Break, 0});
    return;
  }
  if (d.pending.empty()) {
    Start(d, byte, out);
  } else if (static_cast<std::uint8_t>(d.pending[0]) == kEsc) {
    EscapeByte(d, byte, out);
  } else {
    Utf8Byte(d, byte, out);
  }
}

void DecodeTimeout(KeyDecoder& d, std::vector<Key>& out) {
  if (!d.overlong) {
    if (d.pending == "\x1b") out.push_back(Key{Key::Char, 27});
    if (d.pending == "\x1bO") out.push_back(Key{Key::Extended, 24});  // Alt-O
  }
  DecoderReset(d);
}

bool DecoderMidSequence(const KeyDecoder& d) { return !d.pending.empty() || d.overlong; }

void DecoderReset(KeyDecoder& d) {
  d.pending.clear();
  d.overlong = false;
}
