#pragma once
// The only three calls that run upward, against the includes: slots below
// that the program's top fills when it starts, all three of one shape.
#include "dos_error_numbers.h"

// Run by every stop before the program ends (program/stops.cpp); the top
// puts the uninstall's clean-up in it, because a stop may come from any
// depth (a checked failure, Ctrl-Break) and only the uninstall knows what to
// remove. It is emptied before it runs, so a stop inside it goes straight to
// the end.
extern void (*ExitHook)();

// What the console does once it acts on a break request (platform/term);
// the top puts the program's break stop in it, because the break is met at
// the bottom, inside any key read or write, while the stop lives above.
// Never returns when set.
extern void (*BreakAction)();

// What a console operation does when its terminal call failed, with its DOS
// number (160 drawing, 161 reading a key); the top puts the program's
// runtime-error stop in it, for the same reason as the break action: the
// failure is met at the bottom, the stop lives above. Never returns when set.
extern void (*ConsoleFailureAction)(ErrorNumber error);
