#include "base/global_mutex.h"

#include <map>
#include <mutex>
#include <string>

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/objects/named_mutex.h"
#include "platform/core/win_error.h"

namespace base {

using platform::WString;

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

MarkState CreateGlobalMutex(std::string_view name, bool global, uint32_t* error) {
  const std::string full = FullName(name, global);
  const WString wide = Utf8ToWide(full);
  uint32_t ignored = 0;
  if (!error) error = &ignored;
  *error = 0;
  platform::Result<platform::NamedMutex> created = platform::NamedMutex::Open(wide);
  if (created.ok()) return MarkState::kHeld;  // closed again at once
  if (created.error() == platform::kErrorFileNotFound) created = platform::NamedMutex::CreateOwned(wide);
  if (!created.ok()) {
    // A mark that may not be opened or made may be one that another account took first, and one
    // that others race for is theirs: either counts as held by another instance. Anything else
    // (no room for it) is no other instance, and no mark.
    if (created.error() == platform::kErrorAccessDenied || created.error() == platform::kErrorBusy) {
      TLOG("mark {} cannot be opened or made (error {}): taken as held by another instance", full, created.error());
      TLOG("mark {}: {}", full, created.Text());
      return MarkState::kHeld;
    }
    *error = created.error();
    TLOG("mark {} cannot be made (error {})", full, *error);
    TLOG("mark {}: {}", full, created.Text());
    return MarkState::kNotMade;
  }
  const bool existed = created.error() == platform::kErrorAlreadyExists;
  std::lock_guard<std::mutex> lock(g_table_mutex);
  Table().insert_or_assign(full, std::move(*created));
  return existed ? MarkState::kHeld : MarkState::kMade;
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

}  // namespace base
