#pragma once
// The device the console shows its screen on and reads its keys from: the
// controlling terminal, or the Windows console. The console primitives keep
// the model, the key queue and the break test; a device only shows the
// model and turns what its keyboard sends into keys. One device is linked
// into the program.
#include <vector>

#include "dos_error_numbers.h"
#include "platform/term/pc_keys.h"
#include "platform/term/screen_model.h"

// Opens the device and takes over its modes; false where there is none.
bool DeviceOpen();
// Makes the device show `screen`: its cells, its cursor, its bells.
void DeviceDraw(const Screen& screen);
// Waits for the keyboard and appends the keys it completed; may return with
// none (woken by a break request, a resize or a wait that ran out). The
// console draws right after, so that a resize met here is redrawn.
void DeviceReadKeys(std::vector<Key>& out);
// Drops the keys typed ahead, and any key half read.
void DeviceDiscardInput();
// The DOS number of a device call that failed since the last look (160
// drawing, 161 reading), or 0; taking it notes the failure for the line
// that names it.
[[nodiscard]] ErrorNumber DeviceTakeFailure();
// At a stop, once `screen` is drawn: colours reset, the device's cursor
// where the model's is, its modes as they were before DeviceOpen.
void DeviceClose(const Screen& screen);
// Last of all: a line break where the device's cursor is not at the start of
// a line. `stdout_wrote_line` tells that a line ending in CR LF went to
// standard output after the close.
void DeviceFinalLineBreak(const Screen& screen, bool stdout_wrote_line);
