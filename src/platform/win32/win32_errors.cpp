/*
 * Translates Win32 error codes to errno values, many codes sharing one. Win32Failure and
 * Win32FailureOnTheWay derive the DOS number from that errno, so moving a code to another group
 * can change the DOS error as well as the noted reason.
 */
#include "platform/win32/win32_errors.h"

#include <cerrno>

#include "platform/host/last_failure.h"

int ErrnoOfWin32Error(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return 0;
    // A missing entry and a missing folder on the way merge here, so FactsAt and FindName test the
    // raw code first.
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    // RemoveName checks for ERROR_ACCESS_DENIED before translating, since a sharing violation
    // looks the same afterwards.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_DEV_NOT_EXIST:
      return EIO;
    default:
      return EINVAL;
  }
}

// The caller's DOS number goes through unchanged; only the reason comes from `code`:
// ERROR_DISK_FULL is noted as ENOSPC.
ErrorNumber NoteWin32Failure(ErrorNumber error, DWORD code) {
  const int host_errno = ErrnoOfWin32Error(code);
  // ERROR_SUCCESS maps to 0, which names no failure, so EIO is noted instead.
  return NoteHostFailure(error, host_errno != 0 ? host_errno : EIO);
}
