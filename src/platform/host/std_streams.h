#pragma once
// Standard output and standard error, written through the seam like every
// other host call (the console itself never uses them).
#include <string_view>

// Writes all of `text`; a stream that takes nothing more is left as it is.
void WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);
