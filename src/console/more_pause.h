#pragma once
// The MORE pause: a blank line, the centred "<MORE>" and a key, at the end
// of every install and uninstall.
void MorePause();
