#pragma once
// The limits of DOS paths: a file operation takes at most 79 characters, a
// directory change or removal at most 127.
#include <cstddef>

constexpr std::size_t kFilePathMax = 79;
constexpr std::size_t kDirPathMax = 127;
