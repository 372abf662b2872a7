/*
 * Each URL becomes an entry with no path and not ready. Fetch runs on the download thread: it
 * gives entry i the path carousel_<i>.png in the folder, downloads it with the primary service and
 * then the fallback, and marks the entry ready only after a successful download leaves a plain
 * file there. AllReady and ReadyPath read the entries under the same mutex, so no path is handed
 * out until the last entry is ready.
 */
#include "src/wrapper/carousel_images.h"

#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "common/package_name.h"
#include "platform/core/win_path.h"
#include "src/wrapper/picture_files.h"
#include "ui/image.h"

namespace wrapper {

namespace {

constexpr int32_t kInstallResourcesFolder = 2;

}  // namespace

CarouselImages::CarouselImages(std::vector<std::string> urls) {
  for (auto& url : urls) entries_.push_back({std::move(url), {}, false});
}

bool CarouselImages::AllReady() const {
  std::lock_guard lock(mutex_);
  // With no URLs this returns false, so ReadyPath never gives a path for an empty carousel.
  if (entries_.empty()) return false;
  for (const Entry& entry : entries_) {
    if (!entry.ready) return false;
  }
  return true;
}

std::optional<platform::WString> CarouselImages::ReadyPath(size_t index) const {
  // AllReady takes mutex_ itself, and std::mutex is not recursive, so this check must come before
  // the lock below. size() is read unlocked because the entry count never changes after
  // construction.
  if (index >= size() || !AllReady()) return std::nullopt;
  std::lock_guard lock(mutex_);
  return entries_[index].path;
}

platform::WString CarouselImages::Folder(const std::string& app_id, uint64_t channel_id) {
  std::string name = "Tessaro";
  if (!app_id.empty()) {
    // For example, channel 12 with an app id that passes the package-name check "a.b" gives
    // "12_a.b". A refused or empty id gives "12_Tessaro".
    if (common::IsPackageName(app_id)) name = app_id;
    else TLOG("app id is no package name; carousel folder of Tessaro");
  }
  return platform::winpath::Join(base::GetProductTempDir(kInstallResourcesFolder),
                                 base::Utf8ToWide(std::to_string(channel_id) + "_" + name));
}

void CarouselImages::Fetch(const std::string& app_id, uint64_t channel_id, const WindowServices& services) {
  const platform::WString folder = Folder(app_id, channel_id);
  static_cast<void>(MakeFreshFolder(folder));  // logged; the downloads then fail on their own
  for (size_t i = 0; i < size(); ++i) {
    const platform::WString path =
        platform::winpath::Join(folder, base::Utf8ToWide("carousel_" + std::to_string(i) + ".png"));
    std::string url;
    {
      std::lock_guard lock(mutex_);
      entries_[i].path = path;
      url = entries_[i].url;
    }
    RemoveEntryAt(path);
    // No larger picture is shown, so none larger is fetched.
    bool ok = services.download(url, path, ui::kMaxPictureBytes);
    if (!ok) ok = services.fallback_download(url, path, ui::kMaxPictureBytes);
    // A download that reports success but leaves no plain file at the path still counts as not
    // ready.
    const bool ready = ok && PlainFileAt(path);
    std::lock_guard lock(mutex_);
    entries_[i].ready = ready;
  }
}

}  // namespace wrapper
