#include "ui/skin_archive.h"

#include <zip.h>

#include "base/log.h"
#include "platform/core/no_destructor.h"
#include "platform/core/win_path.h"
#include "platform/files/file_ops.h"
#include "platform/files/no_link_folder.h"
#include "ui/image.h"
#include "ui/image_store.h"

namespace ui {
namespace {

struct Handed {
  std::mutex mutex;
  platform::WString resource_folder;
  std::shared_ptr<const SkinArchive> archive;
};

Handed& State() {
  static platform::NoDestructor<Handed> state;
  return *state;
}

std::string ZipErrorText(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text != nullptr ? text : "unknown error";
}

}  // namespace

std::shared_ptr<SkinArchive> SkinArchive::Open(std::string_view zip_bytes) {
  std::shared_ptr<SkinArchive> archive(new SkinArchive);
  archive->bytes_ = zip_bytes;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive->bytes_.data(), archive->bytes_.size(), 0, &error);
  if (source != nullptr) {
    // No consistency check of the whole archive: the build's packer writes each entry's sizes after
    // its data (not in its local header), which that check refuses; every entry's CRC is checked
    // as it is read.
    archive->zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive->zip_ == nullptr) zip_source_free(source);
  }
  if (archive->zip_ == nullptr) {
    TLOG("skin zip of {} bytes unreadable ({}); windows open without its skins and pictures", zip_bytes.size(),
         ZipErrorText(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  return archive;
}

SkinArchive::~SkinArchive() {
  if (zip_ != nullptr) zip_discard(zip_);
}

bool SkinArchive::Contains(std::string_view name) const {
  const std::string key(name);
  std::lock_guard lock(mutex_);
  return zip_name_locate(zip_, key.c_str(), ZIP_FL_NOCASE) >= 0;
}

std::optional<std::string> SkinArchive::Read(std::string_view name) const {
  const std::string key(name);
  std::lock_guard lock(mutex_);
  const zip_int64_t index = zip_name_locate(zip_, key.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return std::nullopt;
  zip_stat_t stat;
  zip_file_t* file = nullptr;
  if (zip_stat_index(zip_, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
    if (stat.size > kMaxPictureBytes) {
      TLOG("skin zip entry {} of {} bytes is larger than the kit reads", key, static_cast<uint64_t>(stat.size));
      return std::nullopt;
    }
    file = zip_fopen_index(zip_, index, 0);
  }
  if (file == nullptr) {
    TLOG("skin zip entry {} unreadable: {}", key, zip_strerror(zip_));
    return std::nullopt;
  }
  std::string bytes(stat.size, '\0');
  const zip_int64_t read = zip_fread(file, bytes.data(), bytes.size());
  // Reading to the end checks the entry's CRC; a damaged entry fails there.
  char extra;
  const bool whole = read == static_cast<zip_int64_t>(bytes.size()) && zip_fread(file, &extra, 1) == 0;
  if (!whole) TLOG("skin zip entry {} damaged: {}", key, zip_file_strerror(file));
  zip_fclose(file);
  if (!whole) return std::nullopt;
  return bytes;
}

void UseSkinArchive(platform::WStringView resource_folder, std::string_view zip_bytes) {
  std::shared_ptr<const SkinArchive> archive = zip_bytes.empty() ? nullptr : SkinArchive::Open(zip_bytes);
  {
    Handed& state = State();
    std::lock_guard lock(state.mutex);
    state.resource_folder = resource_folder;
    state.archive = std::move(archive);
  }
  ForgetImages();
}

std::shared_ptr<const SkinArchive> CurrentSkinArchive() {
  Handed& state = State();
  std::lock_guard lock(state.mutex);
  return state.archive;
}

std::optional<std::string> ReadSkinResource(std::string_view name) {
  const platform::WString wide = platform::Utf8ToUtf16(name);
  std::string bytes;
  if (platform::winpath::IsAbsolute(wide)) {
    // Files come from downloads into folders the desktop user may change: one reached through a
    // link, one that is no plain file (a pipe would hold the reader) and one too large to be a
    // picture are not read.
    platform::Result<std::unique_ptr<platform::HostFile>> file = platform::NoLinkFolder::OpenFile(wide);
    if (!file.ok()) return std::nullopt;
    const int64_t size = (*file)->Length();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxPictureBytes) return std::nullopt;
    bytes.resize(static_cast<size_t>(size));
    if (size > 0 && (*file)->ReadAt(0, bytes.data(), size) != size) return std::nullopt;
    return bytes;
  }
  platform::WString folder;
  std::shared_ptr<const SkinArchive> archive;
  {
    Handed& state = State();
    std::lock_guard lock(state.mutex);
    folder = state.resource_folder;
    archive = state.archive;
  }
  if (archive != nullptr) return archive->Read(name);
  // Without a zip, a relative name never leaves the resource folder.
  const platform::WString joined = platform::winpath::Normalize(platform::winpath::Join(folder, wide));
  platform::WString root = platform::winpath::Normalize(folder);
  if (!root.empty() && root.back() != u'\\') root += u'\\';
  if (folder.empty() || joined.size() <= root.size() || !platform::EqualsNoCase(joined.substr(0, root.size()), root)) {
    return std::nullopt;
  }
  if (platform::ReadWholeFile(joined, &bytes) != 0) return std::nullopt;
  return bytes;
}

}  // namespace ui
