#pragma once
// Terminal input bytes to PC keys: a state machine over bytes in and keys
// out, where "no byte arrived within the wait" is one more input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Key {
  enum Kind : std::uint8_t { Char, Extended, Break } kind = Char;
  std::uint8_t code = 0;  // character code, or PC key code for Extended
  bool operator==(const Key&) const = default;
};

struct KeyDecoder {
  std::string pending;  // bytes of an unfinished escape or UTF-8 sequence
  bool overlong = false;  // inside a sequence too long to keep: dropped at its end
  std::uint8_t quit_char = 0x1C;  // the terminal's quit key (Ctrl-\) = Ctrl-Break
  // The Linux console sends Shift-F1..F8 as F13..F20; rxvt and VT220
  // keyboards have F13..F20 on Shift-F3..F10.
  bool linux_console = false;
};

// Longest escape sequence kept; longer ones are dropped whole.
constexpr std::size_t kMaxPendingBytes = 16;

// Feeds one byte; completed keys are appended to `out`.
void DecodeByte(KeyDecoder& d, std::uint8_t byte, std::vector<Key>& out);
// The wait after the last byte ran out: a lone Esc becomes 27, Esc O is
// Alt-O, any other unfinished sequence is dropped.
void DecodeTimeout(KeyDecoder& d, std::vector<Key>& out);
// True while a sequence is unfinished (the reader then waits a short time).
bool DecoderMidSequence(const KeyDecoder& d);
void DecoderReset(KeyDecoder& d);

// How long an unfinished sequence is waited for, in milliseconds.
constexpr int kEscapeWaitMs = 60;
