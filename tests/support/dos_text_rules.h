#pragma once
// The DOS text rules read plainly, for tests that check the program's
// buffered reading and copying against them.
#include <string>
#include <string_view>
#include <vector>

// The lines a DOS reader sees, whole: the readable text stops at the first
// Ctrl-Z; a CR ends a line and takes an LF right after it along; a last line
// without a line end counts in full.
inline std::vector<std::string> LinesByTheRules(std::string_view bytes) {
  const std::string_view text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t cr = text.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// What an uninstall leaves of `bytes`: every line but each copy of `entry`
// and the line after it, each ended by CR LF.
inline std::string ListWithout(std::string_view bytes, std::string_view entry) {
  const std::vector<std::string> lines = LinesByTheRules(bytes);
  std::string kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == entry) {
      ++i;
      continue;
    }
    kept += lines[i] + "\r\n";
  }
  return kept;
}
