#pragma once
// Short strings: 0 to 255 single-byte characters. Every text the program
// handles is one; joining texts cuts the result at 255 characters.
#include <cstddef>
#include <string>
#include <string_view>

constexpr std::size_t kShortStringMax = 255;

// a followed by b, cut at 255 characters.
std::string JoinShort(std::string_view a, std::string_view b);
