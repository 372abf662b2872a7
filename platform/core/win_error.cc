/*
 * Maps errno values onto the Windows numbers declared in win_error.h, so host failures are
 * reported in Windows terms.
 */
#include "platform/core/win_error.h"

#include <cerrno>

namespace platform {

uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    // Several errno values share one Windows error: EACCES, EPERM and EROFS all report 5.
    case EACCES:
    case EPERM:
    case EROFS: return kErrorAccessDenied;
    // EEXIST gives 183, not 80 (kErrorFileExists).
    case EEXIST: return kErrorAlreadyExists;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EISDIR: return kErrorDirectory;
    case EINVAL: return kErrorInvalidParameter;
    case EBADF: return kErrorInvalidHandle;
    case EPIPE: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    case ENOTSUP: return kErrorNotSupported;
    case EIO: return kErrorReadFault;
    // Every errno not listed, EAGAIN among them, becomes 1.
    default: return kErrorInvalidFunction;
  }
}

}  // namespace platform
