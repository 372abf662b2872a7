// The per-channel cache of the client-update answer, in "OTable.db" of the db folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/data/client_update_info.h"
#include "src/store/config_table.h"

namespace oem {

// "oem.channel.client_update_info.<channel id>": the row of a channel's cached answer; deleting it
// (ConfigTable::Delete) drops the cache.
std::string ClientUpdateInfoKey(uint64_t channel_id);

class OemTable : public config_table::ConfigTable {
 public:
  OemTable();

  // Empty when the channel has no cached row or its text does not read as an answer.
  std::optional<data::ClientUpdateInfo> GetClientUpdateInfo(uint64_t channel_id);
  // A failed write is reported by the table and otherwise ignored.
  void SetClientUpdateInfo(uint64_t channel_id, const data::ClientUpdateInfo& info);
};

}  // namespace oem

namespace store {

// The answer in a JSON text; empty for text that is not JSON or lacks a required key or type.
// Nothing is logged or reported.
std::optional<data::ClientUpdateInfo> ParseClientUpdateInfo(std::string_view text);

}  // namespace store
