#pragma once
// Terminal input bytes to PC keys: a state machine over bytes in and keys
// out, where "no byte arrived within the wait" is one more input. Escape
// sequences are read by ECMA-48's byte classes: parameter bytes 0x30-0x3F,
// intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/term/pc_keys.h"


// Longest escape sequence kept, in bytes before its final byte; a longer
// one is dropped whole.
constexpr std::size_t kMaxSequenceBytes = 16;
// A key's sequence has at most two parameters: a key number and a modifier.
constexpr std::size_t kMaxKeyParams = 2;

enum class DecoderState : std::uint8_t {
  Ground,     // between keys
  Escape,     // after ESC
  Csi,        // after ESC [, reading parameters
  LinuxFKey,  // after ESC [ [, the Linux console's F1..F5
  Ss3,        // after ESC O, reading parameters
  CsiIgnore,  // inside a CSI sequence that is no key (or too long): dropped at its end
  Ss3Ignore,  // the same after ESC O, where '$' ends nothing
  Utf8,       // inside a UTF-8 character
};

struct KeyDecoder {
  DecoderState state = DecoderState::Ground;
  // The escape sequence so far: its parameters (absent ones 0), how many
  // were begun (0: no parameter byte yet), and its length from the ESC on.
  std::array<int, kMaxKeyParams> params{};
  std::uint8_t param_count = 0;
  std::uint8_t sequence_length = 0;
  // The UTF-8 character so far.
  char32_t utf8_code = 0;
  std::uint8_t utf8_lead = 0;
  std::uint8_t utf8_left = 0;  // continuation bytes still to come

  std::uint8_t quit_char = 0x1C;  // the terminal's quit key (Ctrl-\) = Ctrl-Break
  // The Linux console sends Shift-F1..F8 as F13..F20; rxvt and VT220
  // keyboards have F13..F20 on Shift-F3..F10.
  bool linux_console = false;
};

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
