#pragma once
// The DOS error numbers, the one list of them: 0 is success, 1 to 255 a
// failure. A distinct type, so that a count, a descriptor or an errno can
// never pass for one.
enum ErrorNumber : int {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kNoHandleLeft = 4,
  kAccessDenied = 5,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,
  kNotSameDevice = 17,
  kDiskFull = 101,
  // Misuse of a handle, numbered as the runtime errors of DOS compilers do.
  kFileNotOpen = 103,
  kNotOpenForInput = 104,
  kNotOpenForOutput = 105,
  kWriteProtected = 150,
  kWriteFault = 160,
  kReadFault = 161,
  kGeneralFailure = 162,
};
