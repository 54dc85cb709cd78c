#pragma once
// The program's arguments as UTF-8, the one encoding the rest of the
// program reads them in.

// Replaces argc and argv by the arguments in UTF-8 where the host hands
// them over in another encoding (Windows: its ANSI code page); elsewhere
// leaves them as they are.
void ArgumentsInUtf8(int& argc, char**& argv);
