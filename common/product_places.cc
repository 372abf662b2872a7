/*
 * Hands out the product's database, database-copy and registry locations from the process-wide
 * product environment, and classifies what lies at a path by reading its file attributes.
 */
#include "common/product_places.h"

#include <optional>

#include "base/product_env.h"
#include "platform/files/file_info.h"
#include "platform/core/win_error.h"

using platform::WString;
using platform::WStringView;

namespace common {

WString GetDbFolder() { return base::MultiInst::Instance().GetDataSubDir(base::kDataDb, true); }

WString GetDbCopyFolder() {
  return base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, false) + u"\\logs";
}

WString GetProductRegKey() { return base::MultiInst::Instance().GetRegKey(base::kComponentProduct); }

PathState GetPathState(WStringView path) {
  const platform::Result<platform::FileAttributeData> data = platform::GetFileAttributesEx(path);
  if (!data.ok()) {
    // Only the two not-found errors count as missing. Any other failure, such as denied access,
    // gives kUnreadable, so a caller can tell an absent path from one it cannot inspect.
    return data.error() == platform::kErrorFileNotFound || data.error() == platform::kErrorPathNotFound
               ? PathState::kMissing
               : PathState::kUnreadable;
  }
  return (data->attributes & platform::kFileAttributeDirectory) ? PathState::kOther : PathState::kFile;
}

}  // namespace common
