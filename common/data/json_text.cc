#include "common/data/json_text.h"

namespace data {

std::string ToCompactText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace data
