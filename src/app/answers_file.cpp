/*
 * Splits the text into lines and each line that is neither blank nor a comment into a name and a
 * value, copied into entries with their line number; whether a name is known is for the caller to
 * judge.
 */
#include "app/answers_file.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool ParseAnswersFile(std::string_view text, std::vector<AnswersFileEntry>& entries, int& bad_line) {
  entries.clear();
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int line_number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++line_number;
    // This comes before Trim, which takes off spaces and tabs but would leave a carriage return at
    // the end of the value.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      bad_line = line_number;
      return false;
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // The size test keeps a lone quote as it is, since one character would otherwise pass as both
    // the opening and the closing quote.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    entries.push_back({line_number, std::string(Trim(line.substr(0, equals))), std::string(value)});
  }
  return true;
}
