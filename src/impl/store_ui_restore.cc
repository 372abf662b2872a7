/*
 * Restores the store's UI library by a retried copy from the backup in the product's data folder,
 * and otherwise by an empty file, so that a library file is present.
 */
#include "src/impl/store_ui_restore.h"

#include "base/file_helpers.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/retry.h"
#include "base/text_conv.h"
#include "platform/core/file_write.h"
#include "platform/core/win_path.h"
#include "platform/files/copy_file.h"
#include "platform/files/file_info.h"
#include "src/install_directory.h"

namespace impl {

using platform::WString;

namespace store_ui::support {
namespace {

constexpr int32_t kCopyTries = 3;
constexpr int32_t kCopyPauseMs = 1000;

}  // namespace

bool RestoreStoreUiDll() {
  const WString dll = installer::GetStoreUiDllPath();
  const WString backup =
      platform::winpath::Join(base::MultiInst::Instance().GetDataSubDir(base::kDataSelf, false), u"velmora.bak");
  // Each copy overwrites any library file already at the path.
  if (base::Retry([&] { return platform::CopyFile(backup, dll, /*fail_if_exists=*/false).ok(); }, kCopyTries, kCopyPauseMs)) {
    return true;
  }
  // The log tells a missing backup apart from a copy that failed while the backup was there.
  TLOG("store ui dll not restored from {} ({}); an empty one stands in at {}", base::WideToUtf8(backup),
       base::PathExists(backup) ? "copy failed" : "backup missing", base::WideToUtf8(dll));
  const WString folder = platform::winpath::Parent(dll);
  // A folder that cannot be made shows in the write below.
  if (!platform::GetFileAttributesEx(folder).ok()) static_cast<void>(platform::CreateDirectoryTree(folder));
  // This leaves a zero-byte file, and the result is true only when the write reports 0.
  return platform::WriteWholeFile(dll, "") == 0;
}

}  // namespace store_ui::support

}  // namespace impl
