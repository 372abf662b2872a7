// The installing card's carousel pictures named by the install configuration: a thread downloads
// each into the product's install-resources folder, and the window shows the downloaded pictures
// only when every one of them arrived. The entries are shared under one lock, so the thread never
// touches the window.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/wide_text.h"
#include "src/wrapper/window_services.h"

namespace wrapper {

class CarouselImages {
 public:
  explicit CarouselImages(std::vector<std::string> urls);

  size_t size() const { return entries_.size(); }
  bool AllReady() const;
  // The downloaded picture of entry `index` when every entry is ready; none otherwise.
  std::optional<platform::WString> ReadyPath(size_t index) const;

  // The download thread's work: the folder <install-resources>\<channel>_<app id or "Tessaro"> made
  // afresh, then each picture into carousel_<i>.png, over libcurl and then the fallback client, each
  // of at most the kit's largest picture file. An app id that is no package name names no folder:
  // "Tessaro" stands in for it. No step follows a link (picture_files.h).
  void Fetch(const std::string& app_id, uint64_t channel_id, const WindowServices& services);

  // The folder Fetch uses.
  static platform::WString Folder(const std::string& app_id, uint64_t channel_id);

 private:
  struct Entry {
    std::string url;
    platform::WString path;
    bool ready = false;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // under mutex_ (the size is fixed)
};

}  // namespace wrapper
