#pragma once
// The Windows console's key records to PC keys: the console hands over one
// record per key event, with its virtual-key code, its character and the
// state of the modifier keys, so no sequence is decoded; only the meaning of
// a record is left. Pure, so that it is tested anywhere.
#include <cstdint>
#include <vector>

#include "platform/term/pc_keys.h"

// A KEY_EVENT_RECORD, field for field, in the program's own types.
struct ConsoleKeyRecord {
  bool key_down = true;
  std::uint16_t repeat = 1;
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  char16_t unicode = 0;  // the character, one UTF-16 unit; 0 none
  std::uint32_t control_state = 0;
};

// The console's values for the fields above.
namespace console_keys {
constexpr std::uint32_t kRightAlt = 0x0001, kLeftAlt = 0x0002, kRightCtrl = 0x0004, kLeftCtrl = 0x0008,
                        kShift = 0x0010, kEnhanced = 0x0100;
constexpr std::uint16_t kVkCancel = 0x03, kVkMenu = 0x12, kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23,
                        kVkHome = 0x24, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27, kVkDown = 0x28,
                        kVkInsert = 0x2D, kVkDelete = 0x2E, kVkF1 = 0x70, kVkF12 = 0x7B;
}  // namespace console_keys

// At most this many keys come from one record's repeat count.
constexpr std::uint16_t kMaxKeyRepeat = 64;

// Appends the keys one record gives: none for a key released (but the
// character that Alt and the numeric keypad typed, which comes as Alt is
// released), a modifier alone or a key the PC gives no code for.
void KeysOfRecord(const ConsoleKeyRecord& record, std::vector<Key>& out);
