// The IPC statistics kept in the user's own registry ("ipc_send_analysis", "ipc_recv_analysis"), as
// a later run reads them: parsed, added to that run's counts, written again. What is written must
// read back as the sums.
//
// Input: one byte choosing the value (0 sends, 1 receives), then the stored text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "ipc/ipc_stats.h"

namespace {

template <typename Stats, typename Parse, typename Text, typename Merge>
void ReadMergeWrite(std::string_view text, Stats live, Parse parse, Text write, Merge merge) {
  std::optional<Stats> stored = parse(text);
  if (!stored) return;
  merge(live, *stored);
  const std::optional<Stats> again = parse(write(live));
  if (!again || *again != live) {
    std::fprintf(stderr, "the summed statistics do not read back as written\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] > 1) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ipc::IpcStatKey key{10011, 20001, 80001};
  if (data[0] == 0) {
    ReadMergeWrite(text, ipc::SendStats{{key, {3, 2}}}, ipc::ParseSendStats, ipc::SendStatsText, ipc::MergeSendStats);
  } else {
    ReadMergeWrite(text, ipc::RecvStats{{key, {3, 1500}}}, ipc::ParseRecvStats, ipc::RecvStatsText,
                   ipc::MergeRecvStats);
  }
  return 0;
}
