#pragma once
// An answer of a scripted install as what typing it gives.
#include <string>

// An answer as UTF-8 to what typing it gives, code page 437, as the
// keyboard converts it. False, with the reason, for what cannot be typed:
// invalid UTF-8, a control character, a character without a code page 437
// code, more than a line holds.
bool AnswerFromUtf8(const std::string& utf8, std::string& cp437, std::string& reason);
