#pragma once
// The console's control events as the break request: Ctrl-Break, a Ctrl-C
// that the console processes (the scripted modes; the interactive console
// reads Ctrl-C as a key), and the console window closed or the session
// ending. The handler runs on a thread of its own, which the system starts.
#include <windows.h>

// Installs the handler (once); false when the system refuses it.
bool InstallControlHandler();
// Signalled with every break request, so that a key wait ends at once.
HANDLE BreakWakeEvent();
// True once a break came: the run is ending, output no longer waits.
bool RunEnding();
