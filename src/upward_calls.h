#pragma once
// The only three calls that run upward, against the includes: slots below
// that the program's top fills when it starts.

// Run by every stop before the program ends (frame/stops.cpp); the top puts
// the uninstall's clean-up in it, because a stop may come from any depth (a
// checked failure, Ctrl-Break) and only the uninstall knows what to remove.
// It is emptied before it runs, so a stop inside it goes straight to the end.
extern void (*ExitHook)();

// What the console does once it acts on a break request (platform/term);
// the top sets the frame's break stop, because the break is met at the
// bottom, inside any key read or write, while the stop lives above. Never
// returns when set.
void SetBreakAction(void (*action)());

// What a console operation does when its terminal call failed, with its DOS
// number (160 drawing, 161 reading a key); the top sets the frame's
// runtime-error stop, for the same reason as the break action: the failure
// is met at the bottom, the stop lives above. Never returns when set.
void SetConsoleFailureAction(void (*action)(int error));
