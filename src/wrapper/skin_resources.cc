/*
 * Only logs the archive's size and the folder in UTF-8; the bytes are neither kept nor read.
 */
#include "src/wrapper/skin_resources.h"

#include "base/log.h"
#include "base/text_conv.h"

void UseSkinArchive(platform::WStringView resource_folder, std::string_view zip_bytes) {
  TLOG("UI kit not built yet; skin archive of {} bytes in {} left unused", zip_bytes.size(),
       WideToUtf8(resource_folder));
}
