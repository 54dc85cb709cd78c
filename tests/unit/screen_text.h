#pragma once
// A row of the screen model as text, for comparing with what a test expects.
#include <string>

#include "platform/term/screen_model.h"

// Row `row` (1-based) of `s`, trailing blanks cut.
inline std::string RowText(const Screen& s, int row) {
  std::string text;
  for (const Cell& c : s.cells[row - 1]) text += static_cast<char>(c.ch);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}
