#include "platform/process/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"
#include "platform/files/code_trust.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kErrorModuleNotFound = 126;

}  // namespace

LoadLibraryResult LoadLibrary(WStringView windows_path) {
  std::optional<fs::path> host = ToHostPath(windows_path);
  std::error_code ec;
  fs::path real = host ? fs::canonical(*host, ec) : fs::path();
  if (!host || ec) return {nullptr, kErrorModuleNotFound};
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {nullptr, kErrorModuleNotFound};
  // The check and the load use one open file, so the file cannot be swapped in between.
  if (!IsTrustedCodeDescriptor(fd, real.parent_path())) {
    ::close(fd);
    return {nullptr, kErrorAccessDenied};
  }
  void* module = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!module) return {nullptr, kErrorBadExeFormat};
  return {module, 0};
}

void* GetProcAddress(ModuleHandle module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace platform
