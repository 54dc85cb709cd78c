#pragma once
#include <string>
// Asks for the host game's directory and changes into it; ends the program
// when it cannot be entered.
std::string AskLordDir();
