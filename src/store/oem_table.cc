/*
 * Caches each channel's client-update answer as compact JSON in the value column of a ConfigTable
 * on OTable.db. There is one row per channel-id key, and it is left unenciphered.
 */
#include "src/store/oem_table.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/data/json_text.h"
#include "common/product_places.h"
#include "platform/core/json_parse.h"
#include "platform/core/win_path.h"

namespace oem {

std::string ClientUpdateInfoKey(uint64_t channel_id) {
  return fmt::format("oem.channel.client_update_info.{}", channel_id);
}

OemTable::OemTable() : ConfigTable(platform::winpath::Join(common::GetDbFolder(), u"OTable.db")) {}

std::optional<data::ClientUpdateInfo> OemTable::GetClientUpdateInfo(uint64_t channel_id) {
  std::optional<config_table::ConfigItem> row = Get(ClientUpdateInfoKey(channel_id));
  if (!row) return std::nullopt;
  // A row whose text no longer parses reads as no cache, but the row itself stays in the table.
  return store::ParseClientUpdateInfo(row->value);
}

void OemTable::SetClientUpdateInfo(uint64_t channel_id, const data::ClientUpdateInfo& info) {
  // With encrypt false and an empty json_data, the answer lives in value, the column that is never
  // enciphered.
  Set({ClientUpdateInfoKey(channel_id), data::ToCompactText(nlohmann::json(info)), false, ""});
}

}  // namespace oem

namespace store {

std::optional<data::ClientUpdateInfo> ParseClientUpdateInfo(std::string_view text) {
  try {
    return platform::ParseJsonText(text).value.get<data::ClientUpdateInfo>();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace store
