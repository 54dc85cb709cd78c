#include "platform/host/last_failure.h"

#include <cstring>

namespace {

struct LastFailure {
  std::string subject;          // the DOS path as given, or the terminal's name
  int error = 0;                // the DOS error number the operation returned
  int host_errno = 0;           // the host's reason; 0 where a DOS rule refused
  const char* reason = nullptr; // the DOS rule's reason, where no host call failed
};

LastFailure g_failure;

// For a stop whose operation noted no reason.
const char* TextOfNumber(int error) {
  switch (error) {
    case 2: return "File not found";
    case 3: return "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 15: return "Invalid drive";
    case 16: return "Cannot remove the current directory";
    case 17: return "Not the same drive";
    case 101: return "Disk full";
    case 103: return "File not open";
    case 104: return "File not open for input";
    case 105: return "File not open for output";
    case 150: return "Disk write-protected";
    case 160: return "Write fault";
    case 161: return "Read fault";
    default: return "General failure";
  }
}

}  // namespace

void BeginOperation(std::string_view subject) {
  g_failure.subject.assign(subject);
  g_failure.error = 0;
  g_failure.host_errno = 0;
  g_failure.reason = nullptr;
}

int NoteHostFailure(int error, int host_errno) {
  g_failure.error = error;
  g_failure.host_errno = host_errno;
  g_failure.reason = nullptr;
  return error;
}

int NoteReason(int error, const char* reason) {
  g_failure.error = error;
  g_failure.host_errno = 0;
  g_failure.reason = reason;
  return error;
}

std::string DescribeFailure(int error) {
  const LastFailure& f = g_failure;
  if (f.error != error || error == 0) return TextOfNumber(error);
  const char* reason = f.host_errno != 0    ? std::strerror(f.host_errno)
                       : f.reason != nullptr ? f.reason
                                             : TextOfNumber(error);
  return f.subject + ": " + reason;
}
