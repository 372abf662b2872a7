#include "platform/process/library.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/no_destructor.h"
#include "platform/core/problem_report.h"
#include "platform/core/unique_fd.h"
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
std::string DescriptorName(UniqueFd* fd) {
  std::string name = "/proc/self/fd/" + std::to_string(fd->get());
  while (fd->valid() && NameTaken(name)) {
    *fd = UniqueFd(::fcntl(fd->get(), F_DUPFD_CLOEXEC, fd->get() + 1));
    name = "/proc/self/fd/" + std::to_string(fd->get());
  }
  return name;
}

// A refusal is said once a file: a caller may ask again and again.
void ReportRefusal(const fs::path& file, const std::string& why) {
  static std::mutex mutex;
  static NoDestructor<std::set<fs::path>> reported;
  std::lock_guard<std::mutex> lock(mutex);
  if (reported->insert(file).second) ReportProblem("libraries: " + file.string() + " is not loaded: " + why);
}

}  // namespace

LoadLibraryResult LoadLibrary(WStringView windows_path) {
  std::optional<fs::path> host = ToHostPath(windows_path);
  if (!host) return {nullptr, kErrorModuleNotFound};
  // The check and the load use one open file, reached without a link from the check on, so nothing
  // can be swapped in between.
  Result<TrustedCodeFile> file = OpenTrustedHostCodeFile(*host);
  if (!file.ok() && (file.error() == kErrorFileNotFound || file.error() == kErrorPathNotFound)) {
    return {nullptr, kErrorModuleNotFound};
  }
  if (!file.ok()) {
    ReportRefusal(*host, file.context());
    return {nullptr, kErrorAccessDenied};
  }
  UniqueFd fd = std::move(file->fd);
  const std::string name = DescriptorName(&fd);
  if (!fd.valid()) return {nullptr, kErrorTooManyOpenFiles};
  void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return {nullptr, kErrorBadExeFormat};
  return {module, 0};
}

void* GetProcAddress(ModuleHandle module, const char* name) { return module ? ::dlsym(module, name) : nullptr; }

}  // namespace platform
