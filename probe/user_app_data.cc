#include "probe/user_app_data.h"

#include <filesystem>

#include "platform/host_path.h"
#include "platform/process_env.h"

namespace base::vezk_guid {

// SEAM: the layer's special-folder lookup takes this over when it lands.
std::optional<platform::WString> UserAppDataFolder() {
  platform::WString folder = u"C:\\Users\\" + platform::UserName() + u"\\AppData\\Roaming";
  std::optional<std::filesystem::path> host = platform::ToHostPath(folder);
  if (!host) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  if (!std::filesystem::is_directory(*host, ec)) return std::nullopt;
  return folder;
}

}  // namespace base::vezk_guid
