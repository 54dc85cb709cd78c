#pragma once
// Standard output as the console of a run without a terminal.
#include <string_view>

// Turns SIGINT, SIGQUIT, SIGTERM and SIGHUP into the break request, as the
// terminal does, and lets a closed reader of standard output pass silently.
void PlainOutputOpen();
// Writes all bytes to standard output. Gives up on a break request, so
// that a reader that stalls cannot keep the program from acting on it.
void PlainOutputWrite(std::string_view bytes);
