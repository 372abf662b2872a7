// The skin zip the windows read their skins and pictures from, handed to the kit once at start-up
// with the program's resource folder, and read in memory.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/wide_text.h"

typedef struct zip zip_t;

namespace ui {

class SkinArchive {
 public:
  // Reads zip bytes (a copy is kept); null, with one log line, when they are not a readable zip
  // (a truncated one included).
  static std::shared_ptr<SkinArchive> Open(std::string_view zip_bytes);
  ~SkinArchive();
  SkinArchive(const SkinArchive&) = delete;
  SkinArchive& operator=(const SkinArchive&) = delete;

  // An entry by name, letter case ignored.
  bool Contains(std::string_view name) const;
  // Its bytes; none when there is no such entry or it cannot be read (one log line then).
  std::optional<std::string> Read(std::string_view name) const;

 private:
  SkinArchive() = default;

  mutable std::mutex mutex_;  // libzip's archive is not for several threads at once
  std::string bytes_;
  zip_t* zip_ = nullptr;
};

// Start-up's hand-over: the folder of the program's resources (a Windows path) and the skin zip's
// bytes (empty: no zip). Pictures already loaded are dropped.
void UseSkinArchive(platform::WStringView resource_folder, std::string_view zip_bytes);
// The zip handed over; null when none was, or it could not be read.
std::shared_ptr<const SkinArchive> CurrentSkinArchive();

// A skin file or picture by name: an absolute Windows path is a file of the machine; any other name
// is an entry of the skin zip, or without a zip a file below the resource folder. None when it
// cannot be had.
std::optional<std::string> ReadSkinResource(std::string_view name);

}  // namespace ui
