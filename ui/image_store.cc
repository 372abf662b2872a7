#include "ui/image_store.h"

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "platform/core/file_stamp.h"
#include "platform/core/host_path.h"
#include "platform/core/no_destructor.h"
#include "platform/core/win_path.h"
#include "ui/skin_archive.h"

namespace ui {
namespace {

struct Kept {
  Surface picture;
  std::optional<platform::FileStamp> stamp;  // a file's when its picture was read
};

struct Store {
  std::mutex mutex;
  std::map<std::string, Kept> pictures;  // by folded name
  std::set<std::string> failed;          // names whose failure was logged
};

Store& TheStore() {
  static platform::NoDestructor<Store> store;
  return *store;
}

std::optional<platform::FileStamp> StampOf(std::string_view windows_path) {
  std::optional<std::filesystem::path> host = platform::ToHostPath(platform::Utf8ToUtf16(windows_path));
  return host ? platform::HostFileStamp(*host) : std::nullopt;
}

}  // namespace

Surface LoadImage(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::string key = platform::ToLowerAscii(name);
  const bool is_file = platform::winpath::IsAbsolute(platform::Utf8ToUtf16(name));
  std::optional<platform::FileStamp> stamp;
  if (is_file) stamp = StampOf(name);
  Store& store = TheStore();
  {
    std::lock_guard lock(store.mutex);
    auto it = store.pictures.find(key);
    if (it != store.pictures.end() && (!is_file || it->second.stamp == stamp)) return it->second.picture;
  }
  std::optional<std::string> bytes = ReadSkinResource(name);
  Surface picture = bytes ? DecodePicture(*bytes) : nullptr;
  std::lock_guard lock(store.mutex);
  if (picture == nullptr) {
    if (store.failed.insert(key).second) {
      TLOG("picture {} {}", std::string(name), bytes ? "is not a picture the kit reads" : "not found");
    }
    // Remembered, so that a picture refused is not read again at every paint: a zip's entries never
    // change, and a file is read again once it changes (a missing one has no stamp until it comes).
    store.pictures[key] = {nullptr, stamp};
    return nullptr;
  }
  store.pictures[key] = {picture, stamp};
  return picture;
}

void ForgetImages() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.pictures.clear();
  store.failed.clear();
}

}  // namespace ui
