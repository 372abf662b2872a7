/*
 * Writes a stop-download query as its channel id object, or null without one.
 */
#include "ipc/ipc_ids.h"

#include <nlohmann/json.hpp>

namespace ipc {

void to_json(nlohmann::json& j, const QueryStopDownload& query) {
  j = query.channel_id ? nlohmann::json{{"channel_id", *query.channel_id}} : nlohmann::json(nullptr);
}

}  // namespace ipc
