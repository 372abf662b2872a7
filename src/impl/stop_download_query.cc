/*
 * Sends the stop-download query with the channel's id to the download-only installer, and blocks
 * on the returned query until it finishes.
 */
#include "src/impl/stop_download_query.h"

#include "ipc/client_type.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_query.h"

namespace impl {

namespace {

constexpr uint64_t kQueryTimeoutMs = 5000;

}  // namespace

void AskDownloadOnlyInstallerToStop(uint64_t channel_id) {
  ipc::IpcQuerier::Query(ipc::VezkInstallerDownloader, ipc::kQueryStopDownload,
                         ipc::QueryStopDownload{.channel_id = channel_id}, kQueryTimeoutMs, true)
      .wait();
}

}  // namespace impl
