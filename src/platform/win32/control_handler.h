#pragma once
// The console's control events as the break request: Ctrl-Break, Ctrl-C in
// the scripted modes, and the console window closed or the session ending.
// The handler runs on a thread of its own, which the system starts.
#include <windows.h>

// Installs the handler (once); false when the system refuses it.
bool InstallControlHandler();
// The handler the system calls with each event, on a thread it starts.
BOOL WINAPI ControlEventHandler(DWORD event);
// Signalled with every break request, so that a key wait ends at once.
HANDLE BreakWakeEvent();
// While the interactive console reads keys, Ctrl-C is a key, not a break.
// Windows then puts it among the key records; a console that still sends
// it as an event (wine's, on a terminal whose interrupt key it leaves on)
// has it counted here instead, for the key reader to take.
void CtrlCIsAKey(bool is_key);
// The Ctrl-C events counted since the last call.
int TakeCtrlCKeys();
