// The error numbers of the system HTTP stack that its callers see and report.
#pragma once

#include <cstdint>

namespace platform {

enum WinHttpError : uint32_t {
  kErrorWinHttpTimeout = 12002,
  kErrorWinHttpNameNotResolved = 12007,
  kErrorWinHttpInvalidServerResponse = 12152,
  kErrorWinHttpConnectionError = 12030,
  kErrorWinHttpRedirectFailed = 12156,
  kErrorWinHttpAutodetectionFailed = 12180,
  kErrorWinHttpHeaderSizeOverflow = 12183,
};

}  // namespace platform
