/*
 * Looks up PC keyboard codes in constant tables, for named keys by modifier and for Alt with a
 * letter or digit. No state is kept, so calls are independent.
 */
#include "platform/term/pc_keys.h"

namespace {

struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

// The PC keyboard's codes for the named keys, in the order of `NamedKey`.
constexpr ScanCodes kScan[] = {
    {59, 84, 94, 104},   {60, 85, 95, 105},   {61, 86, 96, 106},   {62, 87, 97, 107},
    {63, 88, 98, 108},   {64, 89, 99, 109},   {65, 90, 100, 110},  {66, 91, 101, 111},
    {67, 92, 102, 112},  {68, 93, 103, 113},  {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},  {72, 72, 141, 152},  {73, 73, 132, 153},  {75, 75, 115, 155},
    {77, 77, 116, 157},  {79, 79, 117, 159},  {80, 80, 145, 160},  {81, 81, 118, 161},
    {82, 82, 146, 162},  {83, 83, 147, 163},
};

}  // namespace

std::uint8_t PcScanCode(NamedKey key, KeyModifiers m) {
  // The enum value is the row index, so NamedKey and kScan must change together. Ctrl-Shift-F1
  // takes the ctrl column, 94.
  const ScanCodes& s = kScan[static_cast<int>(key)];
  // The PC gives Alt precedence over Ctrl, and Ctrl over Shift.
  return m.alt ? s.alt : m.ctrl ? s.ctrl : m.shift ? s.shift : s.plain;
}

std::optional<std::uint8_t> AltScanCode(std::uint8_t ch) {
  static constexpr std::uint8_t kLetters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  // Both cases name the same key and share one code.
  if (ch >= 'a' && ch <= 'z') return kLetters[ch - 'a'];
  if (ch >= 'A' && ch <= 'Z') return kLetters[ch - 'A'];
  // The digits follow the key row: '1' is 120, '9' is 128, and '0' comes last with 129.
  if (ch >= '1' && ch <= '9') return static_cast<std::uint8_t>(120 + (ch - '1'));
  if (ch == '0') return 129;
  return std::nullopt;
}
