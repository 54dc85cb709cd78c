/*
 * Holds the screen until a key arrives, whichever key that is.
 */
#include "console/more_pause.h"

#include "console/colour_text.h"
#include "platform/term/console_primitives.h"

void MorePause() {
  WriteLine("");
  WriteCentered(CursorRow(), "_3<_BMORE_3>");
  (void)GetKey();
}
