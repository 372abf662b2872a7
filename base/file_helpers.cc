#include "base/file_helpers.h"

#include "platform/files/file_info.h"
#include "platform/core/file_write.h"
#include "platform/core/win_error.h"
#include "platform/core/win_path.h"

bool PathExists(platform::WStringView path) { return platform::GetFileAttributesEx(path).has_value(); }

bool CreateDirectories(platform::WStringView path) {
  uint32_t error = 0;
  platform::CreateDirectoryTree(path, &error);
  return error == platform::kErrorSuccess;
}

uint32_t ExtractResourceToFile(const platform::ResourceTable* module, platform::WStringView name,
                               platform::WStringView path, platform::WStringView type) {
  if (!module || name.empty() || path.empty() || type.empty()) return 0;
  const platform::WString folder = platform::winpath::Parent(path);
  platform::CreateDirectoryTree(folder);
  uint32_t error = 0;
  const std::string* bytes = module->Find(platform::ResourceKey(type), platform::ResourceKey(name), &error);
  if (!bytes) return error;
  // An empty resource would leave no file behind a success.
  if (bytes->empty()) return platform::kErrorResourceDataNotFound;
  return platform::WriteWholeFile(path, *bytes);
}
