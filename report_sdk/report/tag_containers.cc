/*
 * Keeps an array's elements back to back in one buffer, with one end offset per element, and a map
 * as two parallel arrays that are searched front to back.
 */
#include "report_sdk/report/tag_containers.h"

namespace report_sdk {

std::string_view TagArray::operator[](size_t i) const {
  // Element i spans offsets_[i] to offsets_[i + 1], and i must be below size(), since no bound is
  // checked here.
  return std::string_view(data_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
}

void TagArray::Append(std::string_view element) {
  data_.append(element);
  offsets_.push_back(static_cast<uint32_t>(data_.size()));
}

void TagMap::Append(std::string_view key, std::string_view value) {
  keys_.Append(key);
  values_.Append(value);
}

std::optional<std::string_view> TagMap::Find(std::string_view key) const {
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return values_[i];
  }
  return std::nullopt;
}

}  // namespace report_sdk
