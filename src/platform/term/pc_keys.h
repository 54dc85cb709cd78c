#pragma once
// A key as the console hands it on, and the PC keyboard's codes for the
// keys without a character, shared by every keyboard the console reads: the
// terminal's byte sequences and the Windows console's key records.
#include <cstdint>
#include <optional>

struct Key {
  enum Kind : std::uint8_t { Char, Extended, Break } kind = Char;
  std::uint8_t code = 0;  // character code, or PC key code for Extended
  bool operator==(const Key&) const = default;
};

enum class NamedKey { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
                      Home, Up, PgUp, Left, Right, End, Down, PgDn, Ins, Del };

struct KeyModifiers {
  bool shift = false, alt = false, ctrl = false;
};

// The PC code of a named key with its modifiers.
std::uint8_t PcScanCode(NamedKey key, KeyModifiers m);

// The PC code of Alt with a letter or digit key; none for another key.
std::optional<std::uint8_t> AltScanCode(std::uint8_t ch);
