#include "platform/dos/host_errors.h"

#include <cerrno>

#include "platform/host/last_failure.h"

namespace {

[[nodiscard]] ErrorNumber Translate(int host_errno, HostOp op) {
  switch (host_errno) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kNoHandleLeft;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:  // a mount point or a directory in use
    case ETXTBSY:
      return kAccessDenied;
    case EXDEV:
      return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
      // Only writes (fsync and close included) fill the medium; a full
      // medium met while creating an entry is reported the same way.
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case EIO:
      if (op == HostOp::Write) return kWriteFault;
      if (op == HostOp::Read) return kReadFault;
      return kGeneralFailure;
    default:
      return kGeneralFailure;
  }
}

}  // namespace

// The host's errno is kept with the number, for the line that names it.
ErrorNumber DosErrorFromErrno(int host_errno, HostOp op) {
  const ErrorNumber error = Translate(host_errno, op);
  return error == kOk ? kOk : NoteHostFailure(error, host_errno);
}

ErrorNumber DosErrorOnTheWay(int host_errno) {
  return host_errno == ENOENT ? NoteHostFailure(kPathNotFound, ENOENT) : DosErrorFromErrno(host_errno, HostOp::Other);
}
