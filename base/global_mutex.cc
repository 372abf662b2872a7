#include "base/global_mutex.h"

#include <map>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/objects/named_mutex.h"
#include "platform/core/win_error.h"

namespace {

std::mutex g_table_mutex;
// Marks still held at exit are closed with it, so their objects go with them.
std::map<std::string, platform::NamedMutex>& Table() {
  static std::map<std::string, platform::NamedMutex> table;
  return table;
}

std::string FullName(std::string_view name, bool global) {
  return (global ? std::string("Global\\") : std::string()) + std::string(name);
}

}  // namespace

bool CreateGlobalMutex(std::string_view name, bool global) {
  const std::string full = FullName(name, global);
  const WString wide = Utf8ToWide(full);
  uint32_t error = 0;
  platform::NamedMutex existing = platform::NamedMutex::Open(wide, &error);
  if (existing.valid()) return true;  // closed again at once
  // A mark that cannot be opened or made may be one that another account took first: it counts as
  // held by another instance, and nothing is recorded.
  if (error != platform::kErrorFileNotFound) {
    TLOG("mark {} cannot be opened (error {}): taken as held by another instance", full, error);
    return true;
  }
  platform::NamedMutex created = platform::NamedMutex::CreateOwned(wide, &error);
  if (!created.valid()) {
    TLOG("mark {} cannot be made (error {}): taken as held by another instance", full, error);
    return true;
  }
  const bool existed = error == platform::kErrorAlreadyExists;
  std::lock_guard<std::mutex> lock(g_table_mutex);
  Table().insert_or_assign(full, std::move(created));
  return existed;
}

bool ReleaseGlobalMutex(std::string_view name, bool global) {
  std::lock_guard<std::mutex> lock(g_table_mutex);
  auto it = Table().find(FullName(name, global));
  if (it == Table().end()) return false;
  // Closed, not released first: the object goes with its last holder.
  it->second.Close();
  Table().erase(it);
  return true;
}
