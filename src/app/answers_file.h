#pragma once
// The syntax of an answers file: one "name = value" a line.
#include <string>
#include <string_view>
#include <vector>

struct AnswersFileEntry {
  int line = 0;  // 1-based
  std::string name, value;
};

// Empty lines and lines whose first non-blank character is # are skipped.
// The name ends at the first =; all after it is the value, a # or a later =
// included. Blanks around the name and the value do not count; a value in
// double quotes keeps them (the outer quotes are removed, quotes inside are
// kept). CR LF line ends and a UTF-8 byte-order mark are accepted. False at
// the first line that has no =, its number in `bad_line`.
bool ParseAnswersFile(std::string_view text, std::vector<AnswersFileEntry>& entries, int& bad_line);
