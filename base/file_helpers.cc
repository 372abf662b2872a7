#include "base/file_helpers.h"

#include "platform/files/file_info.h"
#include "platform/core/file_write.h"
#include "platform/core/win_error.h"
#include "platform/core/win_path.h"

namespace base {

bool PathExists(platform::WStringView path) { return platform::GetFileAttributesEx(path).ok(); }

bool CreateDirectories(platform::WStringView path) { return platform::CreateDirectoryTree(path).ok(); }

uint32_t ExtractResourceToFile(const platform::ResourceTable* module, platform::WStringView name,
                               platform::WStringView path, platform::WStringView type) {
  if (!module || name.empty() || path.empty() || type.empty()) return 0;
  const platform::WString folder = platform::winpath::Parent(path);
  // A folder that cannot be made fails the write below, with its reason.
  static_cast<void>(platform::CreateDirectoryTree(folder));
  const platform::Result<const std::string*> bytes =
      module->Find(platform::ResourceKey(type), platform::ResourceKey(name));
  if (!bytes.ok()) return bytes.error();
  // An empty resource would leave no file behind a success.
  if ((*bytes)->empty()) return platform::kErrorResourceDataNotFound;
  return platform::WriteWholeFile(path, **bytes);
}

}  // namespace base
