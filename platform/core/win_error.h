// Windows error numbers, as the layer reports them.
#pragma once

#include <cstdint>

namespace platform {

// Each enumerator's value is the Windows number itself, and the list is not in numeric order, so
// look values up by name.
enum WinError : uint32_t {
  // WinErrorFromErrno gives this for errno 0.
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotReady = 21,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  // Distinct from kErrorAlreadyExists (183); WinErrorFromErrno never produces 80.
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorBadExeFormat = 193,
  kErrorDirNotEmpty = 145,
  kErrorBadPathname = 161,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFileTooLarge = 223,
  kErrorFilenameExcedRange = 206,
  kErrorNoData = 232,
  kErrorMoreData = 234,
  kWaitTimeout = 258,
  // kErrorNoMoreItems and kStillActive both equal 259: they cannot both be case labels in one
  // switch, and a 259 alone does not tell which is meant.
  kErrorNoMoreItems = 259,
  kStillActive = 259,
  kErrorDirectory = 267,
  kErrorNotOwner = 288,
  kErrorTooManyPosts = 298,
  kErrorPrivilegeNotHeld = 1314,
  // Differs from kWaitTimeout (258); WinErrorFromErrno maps ETIMEDOUT to 1460.
  kErrorTimeout = 1460,
  kErrorRegistryIoFailed = 1016,
  kErrorKeyDeleted = 1018,
  kErrorServiceDoesNotExist = 1060,
  kErrorServiceAlreadyRunning = 1056,
  kErrorServiceExists = 1073,
  kErrorNoUnicodeTranslation = 1113,
  kErrorNoAssociation = 1155,
  kErrorOperationAborted = 995,
  kErrorInvalidWindowHandle = 1400,
  kErrorNotEnoughQuota = 1816,
  kErrorResourceDataNotFound = 1812,
  kErrorResourceTypeNotFound = 1813,
  kErrorResourceNameNotFound = 1814,
  kErrorCantAccessFile = 1920,
};

// Maps an errno value to the Windows error a caller of the same facility would have seen.
uint32_t WinErrorFromErrno(int err);

}  // namespace platform
