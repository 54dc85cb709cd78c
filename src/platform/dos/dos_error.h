/*
 * Gives failures one plain int type, so a caller tests against kOk and can hand the number up
 * unchanged.
 */
#pragma once
// DOS error numbers: 0 is success, 1 to 255 a failure.
using ErrorNumber = int;

constexpr ErrorNumber kOk = 0;
// Also the answer when attributes are asked of a link that leads nowhere.
constexpr ErrorNumber kFileNotFound = 2;
constexpr ErrorNumber kPathNotFound = 3;
constexpr ErrorNumber kNoHandleLeft = 4;
// Erasing a drive's root gives this too.
constexpr ErrorNumber kAccessDenied = 5;
constexpr ErrorNumber kInvalidDrive = 15;
constexpr ErrorNumber kCurrentDirectory = 16;
constexpr ErrorNumber kNotSameDevice = 17;
constexpr ErrorNumber kDiskFull = 101;
constexpr ErrorNumber kWriteProtected = 150;
constexpr ErrorNumber kWriteFault = 160;
constexpr ErrorNumber kReadFault = 161;
constexpr ErrorNumber kGeneralFailure = 162;
