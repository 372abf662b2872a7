#include "platform/files/remove_tree.h"

#include <filesystem>
#include <system_error>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace platform {

uint32_t RemoveTree(WStringView windows_path) {
  auto host = ToHostPath(windows_path);
  if (!host) return kErrorPathNotFound;
  std::error_code ec;
  std::filesystem::remove_all(*host, ec);
  return ec ? WinErrorFromErrno(ec.value()) : 0;
}

}  // namespace platform
