#pragma once
// The only two calls that run upward, against the includes: slots below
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
