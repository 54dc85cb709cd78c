#pragma once
// The start screen and its key loop; never returns.
[[noreturn]] void MainMenu();

// Upper-cases the 26 letters a to z and nothing else.
char MenuUpper(unsigned char c);
