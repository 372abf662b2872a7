#include "base/file_helpers.h"

#include "platform/file_info.h"

bool PathExists(platform::WStringView path) { return platform::GetFileAttributesEx(path).has_value(); }

bool CreateDirectories(platform::WStringView path) {
  if (auto data = platform::GetFileAttributesEx(path)) return (data->attributes & platform::kFileAttributeDirectory) != 0;
  platform::CreateDirectoryTree(path);
  auto made = platform::GetFileAttributesEx(path);
  return made && (made->attributes & platform::kFileAttributeDirectory) != 0;
}
