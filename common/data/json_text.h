// JSON helpers shared by the records that the stores and the services exchange.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace data {

// Compact text (no whitespace; objects list their keys in ascending byte order; UTF-8 kept as it
// is). Bytes that are not UTF-8 become U+FFFD instead of failing the whole text.
std::string ToCompactText(const nlohmann::json& value);

// Any JSON number, a floating one cut toward zero. Anything else throws type error 302 ("type must
// be number, but is ..."); a floating value that does not fit T throws out_of_range 406, since
// converting it would be undefined.
template <typename T>
T ReadNumber(const nlohmann::json& value) {
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
    const double beyond = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (!(number > lowest - 1.0 && number < beyond)) {
      throw nlohmann::json::out_of_range::create(406, "number overflow converting " + value.dump(), &value);
    }
  }
  return value.get<T>();
}

// Any JSON number, or a boolean as 0 or 1; anything else throws type error 302.
float ReadFloat(const nlohmann::json& value);

// The text of a JSON string; anything else throws type error 302 ("type must be string, but is ...").
std::string ReadText(const nlohmann::json& value);

// Reads the member `key` of `object` into `member` when the object has one, else leaves `member`
// as it is. Data that is no object throws type error 302, whatever the key.
template <typename T, typename Read>
void ReadIfPresent(const nlohmann::json& object, const char* key, std::optional<T>& member, Read read) {
  if (!object.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be object, but is ") + object.type_name(),
                                             &object);
  }
  auto it = object.find(key);
  if (it != object.end()) member = read(*it);
}

}  // namespace data
