// Terminal bytes to PC keys.
#include "platform/term/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

Key C(int code) { return Key{Key::Char, static_cast<std::uint8_t>(code)}; }
Key X(int code) { return Key{Key::Extended, static_cast<std::uint8_t>(code)}; }
const Key kBreak{Key::Break, 0};

// Turns keys into text so that a failed comparison can be read: the letter a and then a break give
// "C97 Break ". The code of a break is left out, so it is not compared.
std::string Describe(const std::vector<Key>& keys) {
  std::string s;
  for (const Key& k : keys) {
    s += k.kind == Key::Break ? "Break" : (k.kind == Key::Extended ? "X" : "C") + std::to_string(k.code);
    s += ' ';
  }
  return s;
}

// Each chunk arrives at once; the wait runs out after each.
std::vector<Key> Decode(const std::vector<std::string>& chunks, bool linux_console = false) {
  KeyDecoder d;
  d.linux_console = linux_console;
  std::vector<Key> out;
  for (const std::string& chunk : chunks) {
    for (char c : chunk) DecodeByte(d, static_cast<std::uint8_t>(c), out);
    // The wait settles a pending Esc, so chunk borders matter: "\x1b" and "q" in two chunks give
    // Esc and q, while both in one chunk give Alt-Q.
    DecodeTimeout(d, out);
  }
  EXPECT_FALSE(DecoderMidSequence(d));
  return out;
}

// The name becomes part of the test's name, so it must be unique within its table and hold no
// spaces or punctuation.
struct Case {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<Key> keys;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Both TEST_P bodies below run over each INSTANTIATE table, so a new row is tested with one output
// vector for all its bytes and with a new one for each byte.
class Decoding : public testing::TestWithParam<Case> {};

TEST_P(Decoding, GivesTheKeys) {
  const Case& c = GetParam();
  EXPECT_EQ(Describe(Decode(c.chunks)), Describe(c.keys));
}

// The same bytes arriving one at a time, with no wait running out between
// them, give the same keys.
TEST_P(Decoding, SurvivesAnySplitWithinTheWait) {
  const Case& c = GetParam();
  KeyDecoder d;
  std::vector<Key> out;
  for (const std::string& chunk : c.chunks) {
    for (char ch : chunk) {
      // A fresh vector for each byte shows that the decoder keeps its state in d alone and does
      // not look back at keys already given out.
      std::vector<Key> part;
      DecodeByte(d, static_cast<std::uint8_t>(ch), part);
      out.insert(out.end(), part.begin(), part.end());
    }
    DecodeTimeout(d, out);
  }
  EXPECT_EQ(Describe(out), Describe(c.keys));
}

// The control codes here pass through by number, save that DEL becomes Backspace, 8, and NUL gives
// no key. The NUL row passes a length of 2, as a string built from the bare literal would stop at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Characters, Decoding,
    testing::Values(Case{"Letter", {"a"}, {C('a')}}, Case{"CapitalKeepsCase", {"Q"}, {C('Q')}},
                    Case{"Enter", {"\r"}, {C(13)}}, Case{"LoneLineFeedIsCtrlJ", {"\n"}, {C(10)}},
                    Case{"DelIsBackspace", {"\x7f"}, {C(8)}}, Case{"BsIsBackspace", {"\b"}, {C(8)}},
                    Case{"Tab", {"\t"}, {C(9)}}, Case{"CtrlC", {"\x03"}, {C(3)}},
                    Case{"CtrlZ", {"\x1a"}, {C(26)}}, Case{"CtrlSAndCtrlQ", {"\x13\x11"}, {C(19), C(17)}},
                    Case{"NulIsDropped", {std::string("a\0", 2)}, {C('a')}},
                    Case{"Several", {"ok\r"}, {C('o'), C('k'), C(13)}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected codes are those of code page 437, such as 130 for U+00E9. The smiley has code 1
// there, which would read as Ctrl-A, so it is dropped. Malformed input gives nothing, but the byte
// that cut it is read afresh: c3 and then a gives a. ea 94 82 is U+A502 and must not pass for the
// box line U+2502. Literals such as "\xc3" "a" are split since the hex escape would take the a as
// a further digit.
INSTANTIATE_TEST_SUITE_P(
    Utf8, Decoding,
    testing::Values(Case{"EAcute", {"\xc3\xa9"}, {C(130)}}, Case{"CCedilla", {"\xc3\x87"}, {C(128)}},
                    Case{"Pound", {"\xc2\xa3"}, {C(156)}}, Case{"LightShade", {"\xe2\x96\x91"}, {C(176)}},
                    Case{"FullBlock", {"\xe2\x96\x88"}, {C(219)}}, Case{"NoBreakSpace", {"\xc2\xa0"}, {C(255)}},
                    Case{"House", {"\xe2\x8c\x82"}, {C(127)}}, Case{"BetaAsSharpS", {"\xce\xb2"}, {C(225)}},
                    Case{"EuroHasNoCode", {"\xe2\x82\xac"}, {}},
                    Case{"SmileyIsNoControlKey", {"\xe2\x98\xba"}, {}},
                    Case{"NoBoxLineFromALongerLead", {"\xea\x94\x82"}, {}},
                    Case{"NoYenFromAFourByteCode", {"\xf1\x80\x82\xa5"}, {}},
                    Case{"CutByDelete", {"\xc3\x7f"}, {C(8)}},
                    Case{"FourByteHasNoCode", {"\xf0\x9f\x98\x80x"}, {C('x')}},
                    Case{"StrayContinuation", {"\x80" "a"}, {C('a')}},
                    Case{"CutByAscii", {"\xc3" "a"}, {C('a')}},
                    Case{"CutByEscapeSequence", {"\xe2\x96\x1b[A"}, {X(72)}},
                    Case{"OverlongTwoByte", {"\xc0\xaf" "b"}, {C('b')}},
                    Case{"OverlongThreeByte", {"\xe0\x80\xaf"}, {}},
                    Case{"OverlongThreeByteLetter", {"\xe0\x83\xa9"}, {}},
                    Case{"Surrogate", {"\xed\xa0\x80"}, {}}, Case{"BeyondUnicode", {"\xf4\x90\x80\x80"}, {}},
                    Case{"NeverALeadByte", {"\xf5\xff\xfe" "c"}, {C('c')}},
                    Case{"CutByTheWait", {"\xe2\x96", "x"}, {C('x')}}),
    [](const auto& info) { return std::string(info.param.name); });

// Several spellings of a key meet in one PC code, as Up is 72 from both ESC [ A and ESC O A. The
// tilde numbers have gaps, 15 for F5 but 17 for F6, so one constant offset cannot map them.
INSTANTIATE_TEST_SUITE_P(
    PlainKeys, Decoding,
    testing::Values(
        Case{"XtermArrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {X(72), X(80), X(77), X(75)}},
        Case{"Ss3Arrows", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {X(72), X(80), X(77), X(75)}},
        Case{"XtermHomeEnd", {"\x1b[H\x1b[F\x1bOH\x1bOF"}, {X(71), X(79), X(71), X(79)}},
        Case{"Vt220Editing", {"\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~"}, {X(71), X(82), X(83), X(79), X(73), X(81)}},
        Case{"RxvtHomeEnd", {"\x1b[7~\x1b[8~"}, {X(71), X(79)}},
        Case{"Ss3F1ToF4", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, {X(59), X(60), X(61), X(62)}},
        Case{"VtF1ToF5", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~"}, {X(59), X(60), X(61), X(62), X(63)}},
        Case{"LinuxF1ToF5", {"\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E"}, {X(59), X(60), X(61), X(62), X(63)}},
        Case{"F6ToF10", {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, {X(64), X(65), X(66), X(67), X(68)}},
        Case{"F11F12", {"\x1b[23~\x1b[24~"}, {X(133), X(134)}}),
    [](const auto& info) { return std::string(info.param.name); });

// xterm sends one plus a set of bits: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta. 7 is thus Alt with Ctrl and
// gives Alt-Up, 152; 6 is Ctrl with Shift and gives Ctrl-Left, 115. Shift with an arrow falls back
// to the plain arrow. rxvt marks the modifier in the last byte instead: $ is Shift, ^ is Ctrl and
// @ is both, which counts as Ctrl.
INSTANTIATE_TEST_SUITE_P(
    ModifiedKeys, Decoding,
    testing::Values(
        Case{"XtermShiftF1", {"\x1b[1;2P"}, {X(84)}}, Case{"XtermShiftF2", {"\x1b[1;2Q"}, {X(85)}},
        Case{"XtermShiftF5", {"\x1b[15;2~"}, {X(88)}}, Case{"XtermShiftF10", {"\x1b[21;2~"}, {X(93)}},
        Case{"XtermCtrlF1", {"\x1b[1;5P"}, {X(94)}}, Case{"XtermCtrlF10", {"\x1b[21;5~"}, {X(103)}},
        Case{"XtermAltF1", {"\x1b[1;3P"}, {X(104)}}, Case{"XtermAltF2", {"\x1b[1;3Q"}, {X(105)}},
        Case{"XtermAltF10", {"\x1b[21;3~"}, {X(113)}},
        Case{"F11F12Modified", {"\x1b[23;2~\x1b[24;2~\x1b[23;5~\x1b[24;5~\x1b[23;3~\x1b[24;3~"},
             {X(135), X(136), X(137), X(138), X(139), X(140)}},
        Case{"CtrlCursorKeys",
             {"\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~\x1b[1;5A\x1b[1;5B\x1b[2;5~\x1b[3;5~"},
             {X(115), X(116), X(117), X(118), X(119), X(132), X(141), X(145), X(146), X(147)}},
        Case{"AltCursorKeys",
             {"\x1b[1;3H\x1b[1;3A\x1b[5;3~\x1b[1;3D\x1b[1;3C\x1b[1;3F\x1b[1;3B\x1b[6;3~\x1b[2;3~\x1b[3;3~"},
             {X(151), X(152), X(153), X(155), X(157), X(159), X(160), X(161), X(162), X(163)}},
        Case{"ShiftArrowIsPlainArrow", {"\x1b[1;2A"}, {X(72)}},
        Case{"AltWinsOverCtrl", {"\x1b[1;7A"}, {X(152)}}, Case{"CtrlWinsOverShift", {"\x1b[1;6D"}, {X(115)}},
        Case{"MetaCountsAsAlt", {"\x1b[1;9B"}, {X(160)}},
        Case{"OldXtermSs3Modifier", {"\x1bO5P\x1bO2Q\x1bO1;3R"}, {X(94), X(85), X(106)}},
        Case{"RxvtShiftAndCtrlSuffixes", {"\x1b[12$\x1b[12^\x1b[23$\x1b[24^\x1b[11@"},
             {X(85), X(95), X(135), X(138), X(94)}},
        Case{"RxvtCtrlCursorKeys", {"\x1b[5^\x1b[6^\x1b[7^\x1b[8^\x1b[2^\x1b[3^"},
             {X(132), X(118), X(119), X(117), X(146), X(147)}},
        Case{"RxvtShiftedFunctionKeys", {"\x1b[25~\x1b[26~\x1b[28~\x1b[34~"}, {X(86), X(87), X(88), X(93)}},
        Case{"RxvtCtrlArrows", {"\x1bOa\x1bOb\x1bOc\x1bOd"}, {X(141), X(145), X(116), X(115)}},
        Case{"RxvtShiftArrows", {"\x1b[a\x1b[b\x1b[c\x1b[d"}, {X(72), X(80), X(77), X(75)}}),
    [](const auto& info) { return std::string(info.param.name); });

// A second Esc settles the first as a key and starts a wait of its own. ESC O could begin an SS3
// sequence, so it becomes Alt-O only once the wait runs out. Where there is no Alt code, a space
// or punctuation mark is lost with its Esc, while Enter, Backspace or an accented letter comes
// through without Alt.
INSTANTIATE_TEST_SUITE_P(
    EscAndAlt, Decoding,
    testing::Values(
        Case{"LoneEscAfterTheWait", {"\x1b"}, {C(27)}},
        Case{"EscEscIsEscAndANewEsc", {"\x1b\x1b"}, {C(27), C(27)}},
        Case{"EscThenArrow", {"\x1b\x1b[A"}, {C(27), X(72)}},
        Case{"EscThenLaterLetter", {"\x1b", "q"}, {C(27), C('q')}},
        Case{"AltDigits", {"\x1b" "1\x1b" "5\x1b" "9\x1b" "0"}, {X(120), X(124), X(128), X(129)}},
        Case{"AltShiftLetterIsAltLetter", {"\x1bQ\x1bM"}, {X(16), X(50)}},
        Case{"AltOIsEscOWhenNothingFollows", {"\x1bO"}, {X(24)}},
        Case{"AltoLowerCase", {"\x1bo"}, {X(24)}},
        Case{"AltWithOtherKeyDropped", {"\x1b x\x1b;\x1b-"}, {C('x')}},
        Case{"AltWithControlKeyIsTheKey", {"\x1b\r\x1b\x7f"}, {C(13), C(8)}},
        Case{"AltWithAccentedLetterIsTheLetter", {"\x1b\xc3\xa9"}, {C(130)}}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown or broken sequence must give no keys of its own, or its parameters would show up as
// typed text. A byte that cannot belong to it ends it and keeps its own meaning: ESC [ 1 and then
// CR gives Enter alone. In the longest kept sequence the leading zeros count for length but not
// for value: it reads as 1;5C, Ctrl-Right, and one more zero gets it dropped.
INSTANTIATE_TEST_SUITE_P(
    DroppedWhole, Decoding,
    testing::Values(
        Case{"UnknownTildeKey", {"\x1b[99~x"}, {C('x')}},
        Case{"DeviceAttributesReport", {"\x1b[?1;2cy"}, {C('y')}},
        Case{"CursorPositionReport", {"\x1b[12;40R"}, {}},
        Case{"BracketedPasteMarks", {"\x1b[200~hi\x1b[201~"}, {C('h'), C('i')}},
        Case{"FocusEvents", {"\x1b[I\x1b[O"}, {}},
        Case{"UnknownFinal", {"\x1b[1;5X"}, {}},
        Case{"TooManyParameters", {"\x1b[1;2;3A"}, {}},
        Case{"TooManyParametersOfAKeyNumber", {"\x1b[3;5;1~\x1b[15;2;2~"}, {}},
        Case{"ModifierOutOfRange", {"\x1b[1;99A\x1b[1;0A"}, {}},
        Case{"SubParameters", {"\x1b[1:5A"}, {}},
        Case{"Intermediate", {"\x1b[1 q"}, {}},
        Case{"UnknownSs3", {"\x1bOZ\x1bOj"}, {}},
        Case{"LinuxPrefixUnknown", {"\x1b[[F"}, {}},
        Case{"KeypadCentreAndShiftTab", {"\x1b[E\x1b[G\x1bOE\x1b[Z"}, {}},
        Case{"CsiCutByTheWait", {"\x1b[1;5", "A"}, {C('A')}},
        Case{"BareCsiCutByTheWait", {"\x1b["}, {}},
        Case{"CutByControl", {"\x1b[1\r"}, {C(13)}},
        Case{"CutByNewEsc", {"\x1b[1\x1b[B"}, {X(80)}},
        Case{"CutByHighByte", {"\x1b[1\xc3\xa9"}, {C(130)}},
        // A sequence too long to keep, cut short: the next one starts afresh.
        Case{"TooLongCutByControl", {"\x1b[" + std::string(20, '1') + "\r\x1b[A"}, {C(13), X(72)}},
        Case{"TooLongCutByNewEsc", {"\x1b[" + std::string(20, '2') + "\x1b[B"}, {X(80)}},
        Case{"TooLongCutByHighByte", {"\x1b[" + std::string(20, '3') + "\xc3\xa9\x1b[C"}, {C(130), X(77)}},
        Case{"TooLongCutByTheWait", {"\x1b[" + std::string(20, '4'), "\x1b[D"}, {X(75)}},
        Case{"LongestKeptSequence", {"\x1b[000000000001;5C"}, {X(116)}},
        Case{"OneByteLongerIsDropped", {"\x1b[0000000000001;5Cx"}, {C('x')}}),
    [](const auto& info) { return std::string(info.param.name); });

// The quit byte 0x1c discards whatever is unfinished. Even a waiting Esc is lost: ESC and 0x1c
// give the break alone, where ESC ESC gives 27 twice.
INSTANTIATE_TEST_SUITE_P(
    BreakKey, Decoding,
    testing::Values(Case{"QuitCharIsBreak", {"\x1c"}, {kBreak}},
                    Case{"BetweenKeys", {"a\x1c" "b"}, {C('a'), kBreak, C('b')}},
                    Case{"InsideASequence", {"\x1b[1\x1c"}, {kBreak}},
                    Case{"AfterEsc", {"\x1b\x1c"}, {kBreak}},
                    Case{"InsideUtf8", {"\xe2\x1c"}, {kBreak}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, AltLettersFollowThePcLayout) {
  const std::string rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  // Codes rise by one along a keyboard row from that of its first key: M is seventh in its row, so
  // Alt-M is 44 + 6 = 50.
  const int first[] = {16, 30, 44};
  for (int r = 0; r < 3; ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      const char lower = static_cast<char>(rows[r][i] - 'A' + 'a');
      if (lower == 'o') continue;  // Esc O waits for an SS3 sequence; covered elsewhere
      EXPECT_EQ(Describe(Decode({std::string("\x1b") + lower})), Describe({X(first[r] + static_cast<int>(i))}))
          << "Alt-" << rows[r][i];
    }
  }
}

// F1 to F10 alone and with each modifier, as xterm sends them, give the PC
// codes: 59-68, with Shift 84-93, with Ctrl 94-103, with Alt 104-113.
TEST(KeyDecoder, FunctionKeysWithEachModifierFollowThePcTable) {
  // The % is replaced by the modifier digit. F1 to F4 differ in the final letter, the later keys
  // in the number before the semicolon.
  const std::string keys[10] = {"1;%P", "1;%Q", "1;%R", "1;%S", "15;%~", "17;%~", "18;%~", "19;%~", "20;%~", "21;%~"};
  const struct {
    char param;
    int first;
  } modifiers[] = {{'1', 59}, {'2', 84}, {'5', 94}, {'3', 104}};
  // For F10 with Alt, i is 9 and the sequence is ESC [ 21;3~, so the code is 104 + 9 = 113. The
  // digit 1 means no modifier and must match the plain key.
  for (int i = 0; i < 10; ++i) {
    for (const auto& m : modifiers) {
      std::string seq = "\x1b[" + keys[i];
      seq[seq.find('%')] = m.param;
      EXPECT_EQ(Describe(Decode({seq})), Describe({X(m.first + i)})) << "F" << i + 1 << " modifier " << m.param;
    }
  }
}

// The same bytes mean other keys here: ESC [ 25~ is Shift-F1, 84, on the Linux console, but
// Shift-F3, 86, with the flag off. The second check shows that plain F1 and F6 read alike in both
// modes.
TEST(KeyDecoder, LinuxConsoleShiftedFunctionKeys) {
  EXPECT_EQ(Describe(Decode({"\x1b[25~\x1b[26~\x1b[28~\x1b[34~"}, true)), Describe({X(84), X(85), X(86), X(91)}));
  EXPECT_EQ(Describe(Decode({"\x1b[[A\x1b[17~"}, true)), Describe({X(59), X(64)}));
}

TEST(KeyDecoder, WaitsOnlyWhileASequenceIsUnfinished) {
  KeyDecoder d;
  std::vector<Key> out;
  EXPECT_FALSE(DecoderMidSequence(d));
  for (char c : std::string("\x1b[1;5")) {
    DecodeByte(d, static_cast<std::uint8_t>(c), out);
    EXPECT_TRUE(DecoderMidSequence(d));
  }
  // The final byte completes the key at once, with no call of DecodeTimeout; a caller can thus ask
  // DecoderMidSequence whether a wait is needed.
  DecodeByte(d, 'C', out);
  EXPECT_FALSE(DecoderMidSequence(d));
  // Half a UTF-8 character counts as unfinished too, just like an escape sequence.
  DecodeByte(d, 0xc3, out);
  EXPECT_TRUE(DecoderMidSequence(d));
  DecodeByte(d, 0xa9, out);
  EXPECT_FALSE(DecoderMidSequence(d));
  EXPECT_EQ(Describe(out), Describe({X(116), C(130)}));
}

TEST(KeyDecoder, OverlongSequenceIsDroppedWithBoundedMemory) {
  KeyDecoder d;
  std::vector<Key> out;
  DecodeByte(d, 0x1b, out);
  DecodeByte(d, '[', out);
  for (int i = 0; i < 10000; ++i) {
    // Digits and semicolons are parameter bytes, so none of them ends the sequence; the kept
    // length has to stay within its bound while the rest is still swallowed.
    DecodeByte(d, i % 2 ? ';' : '1', out);
    ASSERT_LE(d.sequence_length, kMaxSequenceBytes);
  }
  // A is the final byte of the long sequence and goes with it; b is the first byte after it and
  // must be read as a key.
  DecodeByte(d, 'A', out);
  DecodeByte(d, 'b', out);
  EXPECT_EQ(Describe(out), Describe({C('b')}));
  // Cut at a parameter list just over the bound, a real key's form still fails.
  out.clear();
  // A range loop over a string literal also visits its closing NUL, which the test on c leaves
  // out.
  for (char c : "\x1b[0000000000000000000001;5A") {
    if (c) DecodeByte(d, static_cast<std::uint8_t>(c), out);
  }
  EXPECT_TRUE(out.empty()) << Describe(out);
}

TEST(KeyDecoder, ResetForgetsAnUnfinishedSequence) {
  KeyDecoder d;
  std::vector<Key> out;
  DecodeByte(d, 0x1b, out);
  DecodeByte(d, '[', out);
  // Without the reset the A would complete ESC [ A and give Up, 72.
  DecoderReset(d);
  DecodeByte(d, 'A', out);
  EXPECT_EQ(Describe(out), Describe({C('A')}));
}

// Whatever a terminal sends as a control sequence, no stray character comes
// out of it: at most one key without a character.
TEST(KeyDecoder, RandomControlSequencesNeverLeakCharacters) {
  std::mt19937 rng(20240611);
  const std::string param_bytes = "0123456789;:<=>?";
  // $ is left out of the intermediates: the decoder takes it as the end of an rxvt key with Shift,
  // so the byte after it would come out as a character.
  const std::string intermediates = " !\"#%&'()*+,-./";
  for (int round = 0; round < 20000; ++round) {
    std::string seq = rng() % 3 == 0 ? "\x1bO" : "\x1b[";
    // Up to 29 parameter bytes, so some sequences go past the longest one the decoder keeps and
    // test the dropping as well.
    const int params = static_cast<int>(rng() % 30);
    for (int i = 0; i < params; ++i) seq += param_bytes[rng() % param_bytes.size()];
    if (rng() % 4 == 0) seq += intermediates[rng() % intermediates.size()];
    seq += static_cast<char>(0x40 + rng() % 0x3f);
    // After this prefix the decoder waits for one more byte, so the check below that nothing is
    // pending would not hold.
    if (seq == "\x1b[[") continue;  // the Linux console's prefix of F1..F5
    KeyDecoder d;
    std::vector<Key> out;
    for (char c : seq) DecodeByte(d, static_cast<std::uint8_t>(c), out);
    ASSERT_FALSE(DecoderMidSequence(d)) << seq.substr(1);
    ASSERT_LE(out.size(), 1u) << seq.substr(1);
    if (!out.empty()) {
      ASSERT_EQ(out[0].kind, Key::Extended) << seq.substr(1);
    }
  }
}

// Arbitrary bytes: every decoded character is one the keyboard can give, and
// nothing stays pending after the wait.
TEST(KeyDecoder, RandomBytesStayWithinTheKeyboard) {
  std::mt19937 rng(7);
  // One decoder serves all the rounds, so state left behind by one would carry over into the next.
  KeyDecoder d;
  for (int round = 0; round < 2000; ++round) {
    std::vector<Key> out;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) DecodeByte(d, static_cast<std::uint8_t>(rng() % 256), out);
    DecodeTimeout(d, out);
    ASSERT_FALSE(DecoderMidSequence(d));
    for (const Key& k : out) {
      if (k.kind == Key::Char) {
        EXPECT_NE(k.code, 0x1c) << "the quit char is a break";
        EXPECT_NE(k.code, 0x7f) << "DEL arrives as Backspace";
      }
      if (k.kind == Key::Extended) {
        EXPECT_GE(k.code, 3);
      }
    }
  }
}

}  // namespace
