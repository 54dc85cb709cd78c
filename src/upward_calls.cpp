/*
 * Defines the three callback slots, null until the program's top fills them.
 */
#include "upward_calls.h"

void (*ExitHook)() = nullptr;
void (*BreakAction)() = nullptr;
void (*ConsoleFailureAction)(ErrorNumber error) = nullptr;
