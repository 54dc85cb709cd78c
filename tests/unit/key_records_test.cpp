// The Windows console's key records to PC keys.
#include "platform/term/key_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace console_keys;

// Checks how KeysOfRecord turns one console key record into a list of PC keys, driven by a table
// of cases. Down and Up build the records, C, X and kBreak build the expected keys, and one
// parameterised test compares the two lists after Describe has turned both into text. Every case
// begins with an empty output list, so none depends on the one before it.
Key C(int code) { return Key{Key::Char, static_cast<std::uint8_t>(code)}; }
Key X(int code) { return Key{Key::Extended, static_cast<std::uint8_t>(code)}; }
const Key kBreak{Key::Break, 0};

// Text instead of Key values makes a failed comparison readable: the keys C('a') and X(59) come
// out as "C97 X59 ".
std::string Describe(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    // The + binds tighter than the outer ?:, so the code is appended to "X" or "C" only; a Break
    // shows without a number.
    s += k.kind == Key::Break ? "Break" : (k.kind == Key::Extended ? "X" : "C") + std::to_string(k.code);
    s += ' ';
  }
  return s;
}

// A key pressed, as the console reports it.
ConsoleKeyRecord Down(std::uint16_t vk, char16_t ch, std::uint32_t state = 0, std::uint16_t repeat = 1) {
  // key_down is not set here: a press relies on the record's default, and Up has to switch it off.
  ConsoleKeyRecord r;
  r.virtual_key = vk;
  r.unicode = ch;
  r.control_state = state;
  r.repeat = repeat;
  return r;
}

// Built through Down so that a release differs from the same press in key_down alone; the repeat
// count stays at 1.
ConsoleKeyRecord Up(std::uint16_t vk, char16_t ch, std::uint32_t state = 0) {
  ConsoleKeyRecord r = Down(vk, ch, state);
  r.key_down = false;
  return r;
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct Case {
  const char* name;
  ConsoleKeyRecord record;
  std::vector<Key> keys;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name for a failing
// parameter; without it the struct would appear as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Records : public testing::TestWithParam<Case> {};

TEST_P(Records, GiveThePcKeys) {
  const Case& c = GetParam();
  std::vector<Key> out;
  KeysOfRecord(c.record, out);
  EXPECT_EQ(Describe(out), Describe(c.keys));
}

// Only some of the codes used below are declared here; kVkF1, kVkHome, kVkMenu and others come
// from the header.
constexpr std::uint16_t kVkBack = 0x08, kVkTab = 0x09, kVkReturn = 0x0D, kVkShift = 0x10, kVkControl = 0x11,
                        kVkEscape = 0x1B, kVkCapital = 0x14, kVkPause = 0x13, kVkF2 = 0x71, kVkF10 = 0x79,
                        kVkF11 = 0x7A, kVkF12 = 0x7B, kVkOem5 = 0xDC, kVkNumpad7 = 0x67;

// With several modifiers down, Alt comes before Ctrl and Ctrl before Shift, but right Alt with
// left Ctrl is AltGr and types its character. F1 to F10 run in blocks: F2 is 85 with Shift, 95
// with Ctrl, 105 with Alt, and Alt+F10 is 105 + 8 = 113. Alt+1 to Alt+0 follow the keyboard row,
// so 0 comes last at 120 + 9 = 129. A repeat count of 3 gives three keys, 0 still gives one, 60000
// stops at kMaxKeyRepeat, and a Break ignores the count. A release counts only for Alt carrying a
// character.
INSTANTIATE_TEST_SUITE_P(
    KeysTable, Records,
    testing::Values(
        Case{"Letter", Down('A', u'a'), {C('a')}},
        Case{"ShiftedLetterKeepsItsCase", Down('A', u'A', kShift), {C('A')}},
        Case{"Enter", Down(kVkReturn, u'\r'), {C(13)}},
        Case{"Backspace", Down(kVkBack, u'\b'), {C(8)}},
        Case{"CtrlBackspaceIsBackspaceToo", Down(kVkBack, u'\x7f', kLeftCtrl), {C(8)}},
        Case{"Tab", Down(kVkTab, u'\t'), {C(9)}},
        Case{"Esc", Down(kVkEscape, u'\x1b'), {C(27)}},
        Case{"CtrlCIsTheCharacter3", Down('C', u'\x03', kLeftCtrl), {C(3)}},
        Case{"CtrlZ", Down('Z', u'\x1a', kRightCtrl), {C(26)}},
        Case{"CtrlBackslashIsACharacterHere", Down(kVkOem5, u'\x1c', kLeftCtrl), {C(0x1C)}},
        Case{"CtrlAtIsDropped", Down('2', u'\0', kLeftCtrl | kShift), {}},
        Case{"CtrlBreak", Down(kVkCancel, u'\0', kLeftCtrl), {kBreak}},
        Case{"CtrlBreakHeldIsOneBreak", Down(kVkCancel, u'\0', kLeftCtrl, 5), {kBreak}},
        Case{"F1", Down(kVkF1, u'\0'), {X(59)}},
        Case{"F10", Down(kVkF10, u'\0'), {X(68)}},
        Case{"F11", Down(kVkF11, u'\0'), {X(133)}},
        Case{"F12", Down(kVkF12, u'\0'), {X(134)}},
        Case{"ShiftF2", Down(kVkF2, u'\0', kShift), {X(85)}},
        Case{"AltF2", Down(kVkF2, u'\0', kLeftAlt), {X(105)}},
        Case{"CtrlF2", Down(kVkF2, u'\0', kRightCtrl), {X(95)}},
        Case{"AltF10", Down(kVkF10, u'\0', kRightAlt), {X(113)}},
        Case{"ShiftF12", Down(kVkF12, u'\0', kShift), {X(136)}},
        Case{"Home", Down(kVkHome, u'\0', kEnhanced), {X(71)}},
        Case{"Up", Down(kVkUp, u'\0', kEnhanced), {X(72)}},
        Case{"PgUp", Down(kVkPrior, u'\0'), {X(73)}},
        Case{"Left", Down(kVkLeft, u'\0'), {X(75)}},
        Case{"Right", Down(kVkRight, u'\0'), {X(77)}},
        Case{"End", Down(kVkEnd, u'\0'), {X(79)}},
        Case{"Down", Down(kVkDown, u'\0'), {X(80)}},
        Case{"PgDn", Down(kVkNext, u'\0'), {X(81)}},
        Case{"Ins", Down(kVkInsert, u'\0'), {X(82)}},
        Case{"Del", Down(kVkDelete, u'\0', kEnhanced), {X(83)}},
        Case{"KeypadTwinOfHomeIsHome", Down(kVkHome, u'\0'), {X(71)}},
        Case{"ShiftedArrowIsTheArrow", Down(kVkUp, u'\0', kShift | kEnhanced), {X(72)}},
        Case{"CtrlLeft", Down(kVkLeft, u'\0', kLeftCtrl), {X(115)}},
        Case{"CtrlRight", Down(kVkRight, u'\0', kLeftCtrl), {X(116)}},
        Case{"CtrlEnd", Down(kVkEnd, u'\0', kLeftCtrl), {X(117)}},
        Case{"CtrlPgDn", Down(kVkNext, u'\0', kLeftCtrl), {X(118)}},
        Case{"CtrlHome", Down(kVkHome, u'\0', kLeftCtrl), {X(119)}},
        Case{"CtrlPgUp", Down(kVkPrior, u'\0', kLeftCtrl), {X(132)}},
        Case{"AltWinsOverCtrl", Down(kVkHome, u'\0', kLeftAlt | kLeftCtrl), {X(151)}},
        Case{"CtrlWinsOverShift", Down(kVkEnd, u'\0', kLeftCtrl | kShift), {X(117)}},
        Case{"AltQ", Down('Q', u'q', kLeftAlt), {X(16)}},
        Case{"AltShiftM", Down('M', u'M', kLeftAlt | kShift), {X(50)}},
        Case{"Alt1", Down('1', u'1', kLeftAlt), {X(120)}},
        Case{"Alt0", Down('0', u'0', kRightAlt), {X(129)}},
        Case{"AltWithAnotherPrintableKeyIsDropped", Down(0xBD, u'-', kLeftAlt), {}},
        Case{"AltEnterIsEnter", Down(kVkReturn, u'\r', kLeftAlt), {C(13)}},
        Case{"AltGrTypesItsCharacter", Down('Q', u'@', kRightAlt | kLeftCtrl), {C('@')}},
        Case{"LetterOutsideAsciiInCodePage437", Down(0xDE, u'\u00e9'), {C(130)}},
        Case{"HouseGlyph", Down(0, u'\u2302'), {C(127)}},
        Case{"SmileyIsNoCtrlA", Down(0, u'\u263a'), {}},
        Case{"NoCodePage437Code", Down(0, u'\u20ac'), {}},
        Case{"SurrogateHalvesAreDropped", Down(0, u'\xd83d'), {}},
        Case{"RepeatCountTypesTheKeyAgain", Down('X', u'x', 0, 3), {C('x'), C('x'), C('x')}},
        Case{"RepeatOfAFunctionKey", Down(kVkF1, u'\0', 0, 2), {X(59), X(59)}},
        Case{"RepeatCountIsBounded", Down('X', u'x', 0, 60000), std::vector<Key>(kMaxKeyRepeat, C('x'))},
        Case{"ZeroRepeatIsOneKey", Down('X', u'x', 0, 0), {C('x')}},
        Case{"ReleaseGivesNothing", Up('A', u'a'), {}},
        Case{"ReleaseOfAFunctionKey", Up(kVkF1, u'\0'), {}},
        Case{"AltKeypadCharacterComesAsAltGoesUp", Up(kVkMenu, u'\u00e9'), {C(130)}},
        Case{"AltGoingUpAloneGivesNothing", Up(kVkMenu, u'\0'), {}},
        Case{"ShiftAlone", Down(kVkShift, u'\0', kShift), {}},
        Case{"CtrlAlone", Down(kVkControl, u'\0', kLeftCtrl), {}},
        Case{"AltAlone", Down(kVkMenu, u'\0', kLeftAlt), {}},
        Case{"CapsLock", Down(kVkCapital, u'\0'), {}},
        Case{"Pause", Down(kVkPause, u'\0'), {}},
        Case{"KeypadDigitWithNumLock", Down(kVkNumpad7, u'7'), {C('7')}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
