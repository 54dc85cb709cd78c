#pragma once
// Text from outside the program (a host's folder name, a line of a file, an
// answer) as it may be shown on standard output or standard error: nothing
// in it reaches the terminal as a control.
#include <string>
#include <string_view>

// `text` with every byte that a terminal would act on written as \xNN
// (lower-case hex): the C0 controls (the line end included), DEL, the C1
// controls and the controls of text direction (U+202A to U+202E, U+2066 to
// U+2069) as the bytes of their UTF-8, and every byte that is not part of a
// whole, shortest UTF-8 character. Everything else stays as it is.
std::string PrintableText(std::string_view text);
