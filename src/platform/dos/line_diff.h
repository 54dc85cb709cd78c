#pragma once
// The lines one text has and another lacks, in the order of the texts: what
// a dry run shows of a file it would change.
#include <string>
#include <string_view>
#include <vector>

// The lines of DOS text: each ends at a CR (an LF right after it belongs
// to that end), a lone LF is part of its line, and bytes after the last
// line end are a last line. A Ctrl-Z is a byte like any other here, so that
// what lies after one is compared too.
std::vector<std::string_view> DosLines(std::string_view text);

struct LineChange {
  bool added = false;  // a line of the new text; else one of the old text that goes
  std::string_view line;  // within the text it comes from
};

// What turns `before` into `after`: the fewest lines removed and added
// (removals before additions where both fall at one place); past a few
// thousand changes the differing middle of the two is given whole.
std::vector<LineChange> LineDiff(std::string_view before, std::string_view after);
