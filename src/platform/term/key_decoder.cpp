/*
 * Turns terminal input bytes into PC keys, with all progress between calls held in the caller's
 * KeyDecoder. DecodeByte checks for the quit character, then passes the byte to the handler of the
 * current state. Parameters gather in the decoder until a final byte arrives, and the key lookups
 * then map number, final and modifiers to a code. A byte that cannot continue what was begun
 * resets the decoder and is read again as if between keys. DecodeTimeout settles what the bytes
 * alone leave open, such as a lone Esc.
 */
#include "platform/term/key_decoder.h"

#include <optional>

#include "platform/charset/cp437.h"
#include "platform/charset/utf8.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;

using Named = NamedKey;
using Modifiers = KeyModifiers;

// rxvt's arrows with a lower-case final: a, b, c, d.
constexpr Named kRxvtArrows[4] = {Named::Up, Named::Down, Named::Right, Named::Left};

std::uint8_t ScanCode(Named key, Modifiers m) { return PcScanCode(key, m); }

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
std::optional<Modifiers> XtermModifiers(int param) {
  // An absent parameter is stored as 0 and fails here, so ESC [ 1 ; A gives no key.
  if (param < 1 || param > 16) return std::nullopt;
  int bits = param - 1;
  // The mask 10 joins Alt (2) and Meta (8), so either counts as Alt. Parameter 6 gives bits 5,
  // which is Shift with Ctrl.
  return Modifiers{(bits & 1) != 0, (bits & 10) != 0, (bits & 4) != 0};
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
      // The arithmetic relies on F1 to F12 being consecutive in NamedKey; the numbers 16 and 22
      // are gaps and belong to no key.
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
      // Number 25 (i = 0) is Shift-F1 on the Linux console and Shift-F3 elsewhere; number 34 (i =
      // 7) is Shift-F8 or Shift-F10.
      return static_cast<Named>(static_cast<int>(Named::F1) + i + (linux_console ? 0 : 2));
    }
  }
  return std::nullopt;
}

using State = DecoderState;

// ECMA-48's classes of the bytes within an escape sequence.
enum class ByteClass { Control, Intermediate, Parameter, Final, NonAscii };

// The order of the tests matters: DEL (0x7F) has to be caught as a control first, or it would fall
// through to Final.
ByteClass ClassOf(std::uint8_t b) {
  if (b < 0x20 || b == 0x7F) return ByteClass::Control;
  if (b >= 0x80) return ByteClass::NonAscii;
  if (b < 0x30) return ByteClass::Intermediate;
  if (b < 0x40) return ByteClass::Parameter;
  return ByteClass::Final;
}

// ESC [ params final.
std::optional<std::uint8_t> CsiKey(const KeyDecoder& d, char final) {
  const bool has_params = d.param_count > 0;
  const bool has_second = d.param_count == 2;
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    bool shifted = false;
    auto key = KeyOfNumber(d.params[0], d.linux_console, shifted);
    if (!key) return std::nullopt;
    Modifiers m;
    if (final == '~') {
      if (has_second) {
        auto xm = XtermModifiers(d.params[1]);
        if (!xm) return std::nullopt;
        m = *xm;
      }
    } else {
      // Here the final byte itself carries the modifier, so a second parameter marks a sequence
      // that is no key.
      if (has_second) return std::nullopt;
      m.shift = final == '$' || final == '@';  // rxvt's suffixes
      m.ctrl = final == '^' || final == '@';
    }
    // Shift implied by the number is added to what the sequence states. Off the Linux console, ESC
    // [ 25 ; 5 ~ becomes F3 with Shift and Ctrl, and PcScanCode lets Ctrl win: 96.
    m.shift = m.shift || shifted;
    return ScanCode(*key, m);
  }
  if (final >= 'a' && final <= 'd' && !has_params) {  // rxvt's Shift with arrows
    return ScanCode(kRxvtArrows[final - 'a'], {true, false, false});
  }
  auto key = CursorKeyOfFinal(final);
  if (!key) return std::nullopt;
  Modifiers m;
  if (has_second) {
    // With a letter final the first parameter carries no key number, so it must be 1 or absent.
    // ESC [ 1 ; 5 A is Ctrl-Up, code 141.
    if (d.params[0] != 1 && d.params[0] != 0) return std::nullopt;
    auto xm = XtermModifiers(d.params[1]);
    if (!xm) return std::nullopt;
    m = *xm;
  } else if (has_params) {
    // A single number before a letter final, as in ESC [ 5 A, is not taken as a modifier, unlike
    // in Ss3Key.
    return std::nullopt;
  }
  return ScanCode(*key, m);
}

// ESC O [modifier] final.
std::optional<std::uint8_t> Ss3Key(const KeyDecoder& d, char final) {
  Modifiers m;
  if (d.param_count > 0) {
    // A lone parameter is the modifier itself: ESC O 5 P and ESC O 1 ; 5 P both give Ctrl-F1, code
    // 94. With two, the first is not looked at.
    auto xm = XtermModifiers(d.param_count == 2 ? d.params[1] : d.params[0]);
    if (!xm) return std::nullopt;
    m = *xm;
  } else if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl with arrows
    return ScanCode(kRxvtArrows[final - 'a'], {false, false, true});
  }
  auto key = CursorKeyOfFinal(final);
  if (!key) return std::nullopt;
  return ScanCode(*key, m);
}

// Linux console F1..F5: ESC [ [ A..E.
std::optional<std::uint8_t> LinuxFKey(char final) {
  // The cast relies on F1 being the first NamedKey, so that 'A' gives 0 and 'E' gives 4, F5.
  if (final >= 'A' && final <= 'E') return ScanCode(static_cast<Named>(final - 'A'), {});
  return std::nullopt;
}

void Emit(std::vector<Key>& out, std::optional<std::uint8_t> extended) {
  if (extended) out.push_back(Key{Key::Extended, *extended});
}

// A byte between keys.
void AtGround(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  if (b == kEsc) {
    d.state = State::Escape;
    d.sequence_length = 1;
  } else if (b == 0) {
    // Ctrl-@: a character 0 would read as the start of a key without one.
  } else if (b == 0x7F || b == 8) {
    out.push_back(Key{Key::Char, 8});
  } else if (b < 0x80) {
    out.push_back(Key{Key::Char, b});
  } else if (const int continuations = Utf8Continuations(b); continuations > 0) {
    d.state = State::Utf8;
    d.utf8_lead = b;
    d.utf8_left = static_cast<std::uint8_t>(continuations);
    d.utf8_code = Utf8LeadBits(b);
  }
  // Other bytes cannot begin a UTF-8 character: dropped.
}

// Ends what was unfinished and reads the byte afresh.
void CutShort(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  DecoderReset(d);
  AtGround(d, b, out);
}

void AtUtf8(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  // While the count left still equals what the lead byte announced, no continuation has been taken
  // yet.
  const bool first = d.utf8_left == Utf8Continuations(d.utf8_lead);
  if (!Utf8ContinuationFits(d.utf8_lead, b, first)) return CutShort(d, b, out);
  // Each continuation adds six bits: after C3, the byte A9 makes (3 << 6) | 0x29 = 0xE9.
  d.utf8_code = (d.utf8_code << 6) | (b & 0x3F);
  if (--d.utf8_left > 0) return;
  // The lookup comes before the reset, which clears utf8_code.
  const int code = Cp437FromUnicode(d.utf8_code);
  DecoderReset(d);
  if (code >= 0x7F) out.push_back(Key{Key::Char, static_cast<std::uint8_t>(code)});
}

// '[' and 'O' are tested before the Alt keys because they open sequences. A capital O after Esc is
// therefore held back until DecodeTimeout can call it Alt-O, while a small o gives code 24 at
// once.
void AtEscape(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  if (b == '[' || b == 'O') {
    d.state = b == '[' ? State::Csi : State::Ss3;
    d.sequence_length = 2;
  } else if (b == kEsc) {
    out.push_back(Key{Key::Char, 27});  // the first Esc stood alone; a new one begins
  } else if (auto alt = AltScanCode(b)) {
    DecoderReset(d);
    out.push_back(Key{Key::Extended, *alt});
  } else if (b >= 0x20 && b < 0x7F) {
    DecoderReset(d);  // Alt with a key the PC gives no code for
  } else {
    CutShort(d, b, out);  // Alt with a control or non-ASCII key: the key alone
  }
}

// A parameter or intermediate byte of a CSI or SS3 sequence.
void CollectByte(KeyDecoder& d, std::uint8_t b, ByteClass cls) {
  const State ignore = d.state == State::Csi ? State::CsiIgnore : State::Ss3Ignore;
  // The length counts the ESC and its '[' or 'O', so 14 more bytes fit. Past that the ignore state
  // still swallows bytes up to the final one, which keeps the tail from being typed as text.
  if (d.sequence_length >= kMaxSequenceBytes) {
    d.state = ignore;
    return;
  }
  ++d.sequence_length;
  if (cls != ByteClass::Parameter) {
    d.state = ignore;
  } else if (b == ';') {
    if (d.param_count == kMaxKeyParams) {
      d.state = ignore;
    } else {
      // A ';' with nothing before it begins the second parameter and leaves the first at 0, so ESC
      // [ ; 5 A reads as 0 and 5.
      d.param_count = d.param_count == 0 ? 2 : d.param_count + 1;
    }
  } else if (b >= '0' && b <= '9') {
    if (d.param_count == 0) d.param_count = 1;
    int& param = d.params[d.param_count - 1];
    param = param * 10 + (b - '0');
    // A value above 999 stops the collecting, so a parameter never passes 9999 and cannot
    // overflow.
    if (param > 999) d.state = ignore;
  } else {
    d.state = ignore;  // private markers, sub-parameters: not a key
  }
}

void InSequence(KeyDecoder& d, std::uint8_t b, std::vector<Key>& out) {
  const ByteClass cls = ClassOf(b);
  // An ESC in the middle of a sequence thus drops the old one and begins a new one.
  if (cls == ByteClass::Control || cls == ByteClass::NonAscii) return CutShort(d, b, out);  // dropped
  const bool csi = d.state != State::Ss3 && d.state != State::Ss3Ignore;
  // '[' is itself a final byte, so this test has to come before the one for finals or ESC [ [
  // would end here without a key.
  if (d.state == State::Csi && b == '[' && d.param_count == 0) {
    d.state = State::LinuxFKey;
    ++d.sequence_length;
    return;
  }
  // rxvt ends its shifted keys with '$', an intermediate byte elsewhere.
  if (cls == ByteClass::Final || (csi && b == '$')) {
    const char final = static_cast<char>(b);
    switch (d.state) {
      case State::Csi: Emit(out, CsiKey(d, final)); break;
      case State::Ss3: Emit(out, Ss3Key(d, final)); break;
      case State::LinuxFKey: Emit(out, LinuxFKey(final)); break;
      default: break;  // no key, or too long to be one
    }
    // The reset follows the lookups because they read the parameters it clears.
    DecoderReset(d);
    return;
  }
  // In the two ignore states neither branch applies, and the byte is just consumed.
  if (d.state == State::Csi || d.state == State::Ss3) {
    CollectByte(d, b, cls);
  } else if (d.state == State::LinuxFKey) {
    d.state = State::CsiIgnore;
  }
}

}  // namespace

void DecodeByte(KeyDecoder& d, std::uint8_t byte, std::vector<Key>& out) {
  // Tested ahead of the state, so a break gets through even in the middle of a sequence or
  // character, which is then lost.
  if (byte == d.quit_char) {
    DecoderReset(d);
    out.push_back(Key{Key::Break, 0});
    return;
  }
  switch (d.state) {
    case State::Ground: return AtGround(d, byte, out);
    case State::Escape: return AtEscape(d, byte, out);
    case State::Utf8: return AtUtf8(d, byte, out);
    case State::Csi:
    case State::LinuxFKey:
    case State::Ss3:
    case State::CsiIgnore:
    case State::Ss3Ignore: return InSequence(d, byte, out);
  }
}

void DecodeTimeout(KeyDecoder& d, std::vector<Key>& out) {
  if (d.state == State::Escape) out.push_back(Key{Key::Char, 27});
  if (d.state == State::Ss3 && d.param_count == 0) out.push_back(Key{Key::Extended, 24});  // Alt-O
  // Runs in every state; with nothing pending it changes nothing that matters to the next byte.
  DecoderReset(d);
}

bool DecoderMidSequence(const KeyDecoder& d) { return d.state != State::Ground; }

void DecoderReset(KeyDecoder& d) {
  // The quit key and the console type are settings, not progress, and have to outlive the reset.
  const std::uint8_t quit_char = d.quit_char;
  const bool linux_console = d.linux_console;
  d = KeyDecoder{};
  d.quit_char = quit_char;
  d.linux_console = linux_console;
}
