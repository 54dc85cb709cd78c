#include "platform/term/key_records.h"

#include <algorithm>
#include <optional>

#include "platform/charset/cp437.h"

namespace {

using namespace console_keys;

std::optional<NamedKey> NamedOfVirtualKey(std::uint16_t vk) {
  switch (vk) {
    case kVkPrior: return NamedKey::PgUp;
    case kVkNext: return NamedKey::PgDn;
    case kVkEnd: return NamedKey::End;
    case kVkHome: return NamedKey::Home;
    case kVkLeft: return NamedKey::Left;
    case kVkUp: return NamedKey::Up;
    case kVkRight: return NamedKey::Right;
    case kVkDown: return NamedKey::Down;
    case kVkInsert: return NamedKey::Ins;
    case kVkDelete: return NamedKey::Del;
    default: break;
  }
  if (vk >= kVkF1 && vk <= kVkF12) return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + (vk - kVkF1));
  return std::nullopt;
}

// The letter or digit a virtual-key code names: they are the ASCII codes.
bool IsLetterOrDigitKey(std::uint16_t vk) { return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'); }

// A character typed: ASCII as it is (DEL, which Ctrl-Backspace types, is
// Backspace as on the terminal), the rest by code page 437 where it has a
// code; NUL and UTF-16 halves of a character beyond it are dropped.
std::optional<Key> KeyOfCharacter(char16_t c) {
  if (c == 0) return std::nullopt;
  if (c == 0x7F) return Key{Key::Char, 8};
  if (c < 0x80) return Key{Key::Char, static_cast<std::uint8_t>(c)};
  const int code = Cp437FromUnicode(c);
  if (code >= 0x7F) return Key{Key::Char, static_cast<std::uint8_t>(code)};
  return std::nullopt;
}

std::optional<Key> KeyOf(const ConsoleKeyRecord& r) {
  // Alt and a number on the keypad type their character as Alt goes up.
  if (!r.key_down) return r.virtual_key == kVkMenu ? KeyOfCharacter(r.unicode) : std::nullopt;
  if (r.virtual_key == kVkCancel) return Key{Key::Break, 0};
  const bool ctrl = (r.control_state & (kLeftCtrl | kRightCtrl)) != 0;
  const bool alt = (r.control_state & (kLeftAlt | kRightAlt)) != 0;
  const KeyModifiers m{(r.control_state & kShift) != 0, alt, ctrl};
  if (auto named = NamedOfVirtualKey(r.virtual_key)) return Key{Key::Extended, PcScanCode(*named, m)};
  // AltGr comes as right Alt with left Ctrl and types a character of its own.
  const bool alt_gr = (r.control_state & kRightAlt) != 0 && (r.control_state & kLeftCtrl) != 0;
  if (alt && !alt_gr) {
    if (IsLetterOrDigitKey(r.virtual_key)) return Key{Key::Extended, *AltScanCode(static_cast<std::uint8_t>(r.virtual_key))};
    // Alt with another printable key: the PC gives it no code. With a
    // control or non-ASCII key (Alt-Enter, Alt-Esc): the key alone, as on
    // the terminal.
    if (r.unicode >= 0x20 && r.unicode < 0x7F) return std::nullopt;
  }
  return KeyOfCharacter(r.unicode);
}

}  // namespace

void KeysOfRecord(const ConsoleKeyRecord& record, std::vector<Key>& out) {
  const std::optional<Key> key = KeyOf(record);
  if (!key) return;
  const bool repeats = record.key_down && key->kind != Key::Break;
  const int times = repeats ? std::min<int>(std::max<int>(record.repeat, 1), kMaxKeyRepeat) : 1;
  for (int i = 0; i < times; ++i) out.push_back(*key);
}
