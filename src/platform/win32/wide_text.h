#pragma once
// UTF-8, the program's text, to Windows' UTF-16 and back.
#include <string>
#include <string_view>

// Invalid UTF-8 becomes U+FFFD, as Windows converts it.
std::wstring WideOfUtf8(std::string_view text);
// Unpaired UTF-16 halves become U+FFFD.
std::string Utf8OfWide(std::wstring_view text);
