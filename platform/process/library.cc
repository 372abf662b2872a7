#include "platform/process/library.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"
#include "platform/files/code_trust.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kErrorModuleNotFound = 126;

// Whether a loaded object goes by `name`: the loader hands that object out again for the name,
// without opening the file the name now leads to.
bool NameTaken(const std::string& name) {
  struct Search {
    const char* name;
    bool found;
  } search{name.c_str(), false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        s->found = info->dlpi_name && std::strcmp(info->dlpi_name, s->name) == 0;
        return s->found ? 1 : 0;
      },
      &search);
  return search.found;
}

// The name through which the loader opens descriptor *fd. A library loaded earlier through the same
// descriptor number keeps that name, so the descriptor moves to a number no loaded object is named by.
std::string DescriptorName(int* fd) {
  std::string name = "/proc/self/fd/" + std::to_string(*fd);
  while (*fd >= 0 && NameTaken(name)) {
    const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1);
    ::close(*fd);
    *fd = moved;
    name = "/proc/self/fd/" + std::to_string(*fd);
  }
  return name;
}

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
  const std::string name = DescriptorName(&fd);
  if (fd < 0) return {nullptr, kErrorTooManyOpenFiles};
  void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!module) return {nullptr, kErrorBadExeFormat};
  return {module, 0};
}

void* GetProcAddress(ModuleHandle module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace platform
