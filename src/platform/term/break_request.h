#pragma once
// The break request: one flag, set at any moment by Ctrl-Break or by what
// the host counts as one (a signal, the console window's close), read and
// cleared by the console at its test points. Setting it is safe from a
// signal handler and from another thread.
bool BreakRequested();
void SetBreakRequest();
void ClearBreakRequest();
// Set with every break and never cleared: the run is ending, so output no
// longer waits for a device that takes nothing.
bool RunEnding();
