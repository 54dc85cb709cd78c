#include "platform/host/program_arguments.h"

// A POSIX host hands the arguments over as the bytes that were typed, and
// the terminal types UTF-8.
void ArgumentsInUtf8(int&, char**&) {}
