/*
 * Thin wrappers over the platform layer: switching a token privilege, building one
 * security-attributes block that every caller shares, removing the "GET_VT" service, and reading
 * the executable's path and FileVersion text. The attributes and the path live in function-local
 * statics, so they are set up on the first call only.
 */
#include "base/system_helpers.h"

#include <mutex>

#include "base/text_conv.h"
#include "platform/process/privileges.h"
#include "platform/files/resources.h"
#include "platform/registry/services.h"

namespace base {

namespace {

constexpr platform::WStringView kVtServiceName = u"GET_VT";

}  // namespace

void SetPrivilege(bool enable, platform::WStringView name) {
  // An unknown privilege name returns here, before the token is touched.
  if (!platform::LookupPrivilege(name)) return;
  platform::AdjustTokenPrivilege(name, enable);
}

void DisablePrivilege(platform::WStringView name) { SetPrivilege(false, name); }

const platform::SecurityAttributes* MakeNullDaclAttributes() {
  static platform::SecurityDescriptor descriptor;
  static platform::SecurityAttributes attributes;
  static bool valid = false;
  static std::once_flag once;
  // call_once makes the first caller's set-up the only one. A failure there is kept, so every
  // later call also returns null.
  std::call_once(once, [] {
    if (platform::InitializeObjectSecurityDescriptor(&descriptor) != 0) return;
    attributes = {platform::kSecurityAttributesLength, &descriptor, false};
    valid = true;
  });
  return valid ? &attributes : nullptr;
}

bool RemoveGetVtService() {
  if (platform::OpenServiceManager() != 0) return false;
  if (platform::OpenService(kVtServiceName) != 0) return false;
  // Whether the stop and the delete succeed is not looked at: the service was there.
  platform::StopService(kVtServiceName);
  platform::DeleteService(kVtServiceName);
  return true;
}

platform::WString GetCachedExePath() {
  static const platform::WString path = GetExePath();
  return path;
}

platform::WString GetFileVersionString(platform::WStringView path) {
  std::optional<platform::VersionInfo> info = platform::GetFileVersionInfo(path);
  // Only the first translation's string table is searched; a FileVersion kept under another
  // translation gives an empty text.
  if (!info || info->translations.empty()) return {};
  auto table = info->strings.find(info->translations.front());
  if (table == info->strings.end()) return {};
  auto version = table->second.find(u"FileVersion");
  if (version == table->second.end()) return {};
  platform::WString text = version->second;
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  return text;
}

}  // namespace base
