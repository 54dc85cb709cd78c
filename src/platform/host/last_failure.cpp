#include "platform/host/last_failure.h"

#include <cstring>

namespace {

struct LastFailure {
  std::string subject;          // the DOS path as given, or the terminal's name
  ErrorNumber error = kOk;      // the DOS error number the operation returned
  int host_errno = 0;           // the host's reason; 0 where a DOS rule refused
  const char* reason = nullptr; // the DOS rule's reason, where no host call failed
};

LastFailure g_failure;
unsigned long g_begun = 0;

// For a stop whose operation noted no reason.
const char* TextOfNumber(ErrorNumber error) {
  switch (error) {
    case kFileNotFound: return "File not found";
    case kPathNotFound: return "Path not found";
    case kNoHandleLeft: return "Too many open files";
    case kAccessDenied: return "Access denied";
    case kInvalidDrive: return "Invalid drive";
    case kCurrentDirectory: return "Cannot remove the current directory";
    case kNotSameDevice: return "Not the same drive";
    case kDiskFull: return "Disk full";
    case kFileNotOpen: return "File not open";
    case kNotOpenForInput: return "File not open for input";
    case kNotOpenForOutput: return "File not open for output";
    case kWriteProtected: return "Disk write-protected";
    case kWriteFault: return "Write fault";
    case kReadFault: return "Read fault";
    default: return "General failure";
  }
}

}  // namespace

void BeginOperation(std::string_view subject) {
  ++g_begun;
  g_failure.subject.assign(subject);
  g_failure.error = kOk;
  g_failure.host_errno = 0;
  g_failure.reason = nullptr;
}

unsigned long OperationsBegun() { return g_begun; }

ErrorNumber NoteHostFailure(ErrorNumber error, int host_errno) {
  g_failure.error = error;
  g_failure.host_errno = host_errno;
  g_failure.reason = nullptr;
  return error;
}

ErrorNumber NoteReason(ErrorNumber error, const char* reason) {
  g_failure.error = error;
  g_failure.host_errno = 0;
  g_failure.reason = reason;
  return error;
}

std::string DescribeFailure(ErrorNumber error) {
  const LastFailure& f = g_failure;
  if (f.error != error || error == 0) return TextOfNumber(error);
  const char* reason = f.host_errno != 0    ? std::strerror(f.host_errno)
                       : f.reason != nullptr ? f.reason
                                             : TextOfNumber(error);
  return f.subject + ": " + reason;
}
