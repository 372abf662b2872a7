/*
 * Folder paths by CSIDL number, cached in a map behind a shared mutex. Readers share the lock. A
 * miss queries the platform with no lock held, then takes the exclusive lock only to insert.
 */
#include "base/user_folders.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/files/known_folders.h"

namespace base {

namespace {

std::shared_mutex g_lock;
std::map<int, platform::WString> g_folders;

}  // namespace

std::optional<platform::WString> QueryUserFolderPath(int csidl) { return platform::GetFolderPath(csidl); }

platform::WString GetUserFolderPathCached(int csidl) {
  {
    std::shared_lock<std::shared_mutex> read(g_lock);
    if (auto it = g_folders.find(csidl); it != g_folders.end()) return it->second;
  }
  // A failed query and an empty path both come out as an empty text here.
  platform::WString path = QueryUserFolderPath(csidl).value_or(platform::WString());
  if (path.empty()) return path;
  std::unique_lock<std::shared_mutex> write(g_lock);
  return g_folders.emplace(csidl, path).first->second;  // an entry made meanwhile wins
}

void ClearUserFolderCacheForTesting() {
  std::unique_lock<std::shared_mutex> write(g_lock);
  g_folders.clear();
}

}  // namespace base
