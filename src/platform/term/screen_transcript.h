#pragma once
// The screen model written out as plain lines, for a run without a
// terminal: each row once the cursor has left it, as UTF-8 text without
// colours, trailing blanks cut.
#include <string>

#include "platform/term/screen_model.h"

struct Transcript {
  int next_row = 1;      // first row not yet written out
  unsigned scrolls = 0;  // the screen's scroll count when last looked at
};

// Appends the rows the cursor has left since the last call, each with "\n".
// Called after every character, so that no row scrolls away unwritten.
void TranscribeLeftRows(Transcript& t, const Screen& s, std::string& out);
// Appends what is left at the end: the rows left and the cursor's own row
// when anything stands on it.
void TranscribeRest(Transcript& t, const Screen& s, std::string& out);
// Starts again at the cursor's row (after the screen was cleared).
void TranscriptRestart(Transcript& t, const Screen& s);
