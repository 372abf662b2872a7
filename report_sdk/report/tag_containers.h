// The codec's element arrays and maps: elements kept back to back in one data area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report_sdk/report/tag_types.h"

namespace report_sdk {

class TagArray {
 public:
  // The label names the element type ("string", "event.EventRecord"...); it is never written.
  explicit TagArray(std::string label) : label_(std::move(label)) {}

  const std::string& label() const { return label_; }
  size_t size() const { return offsets_.size() - 1; }
  std::string_view operator[](size_t i) const;
  void Append(std::string_view element);

 private:
  std::string label_;
  std::vector<uint32_t> offsets_{0};  // entry i starts element i; the last entry ends the last one
  TagBuffer data_;
};

// Entry i is key i with value i, in the order they were appended.
class TagMap {
 public:
  explicit TagMap(std::string value_label) : keys_("string"), values_(std::move(value_label)) {}

  size_t size() const { return keys_.size(); }
  const TagArray& keys() const { return keys_; }
  const TagArray& values() const { return values_; }
  void Append(std::string_view key, std::string_view value);
  // The value of the first entry whose key is exactly `key`.
  std::optional<std::string_view> Find(std::string_view key) const;

 private:
  TagArray keys_;
  TagArray values_;
};

}  // namespace report_sdk
