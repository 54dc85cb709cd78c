/* The start-up baseline: writes the bytes of kmsetup's start screen, captured
 * by ptydrive into start_screen.inc, to the controlling terminal in one write
 * and exits. */
#include <fcntl.h>
#include <unistd.h>

#include "start_screen.inc"

int main(void) {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (fd < 0) return 1;
  return write(fd, start_screen, sizeof start_screen) == (ssize_t)sizeof start_screen ? 0 : 1;
}
