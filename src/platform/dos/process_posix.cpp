// The process on a POSIX host: its number, the others', its environment, a pause.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/held_folder.h"
#include "platform/host/host_calls.h"

long ProcessNumber() {
  // The program never forks: its number stays what it was at the first ask.
  static const long number = host::getpid();
  return number;
}

bool ProcessIsGone(long number) {
  // A process that is still there, or that may not be signalled, is not gone.
  return host::kill(static_cast<pid_t>(number), 0) != 0 && errno == ESRCH;
}

const char* EnvironmentValue(const char* name) { return host::getenv(name); }

void WaitBriefly() { host::poll(nullptr, 0, 100); }

void DefaultDriveRoots(std::array<std::string, 26>& roots) { roots[2].assign(1, '/'); }
