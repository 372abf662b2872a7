// Two small records of the product under HKEY_CURRENT_USER\<product key>: marks (something was done
// once) and duration entries (when a periodic task last ran).
#pragma once

#include <cstdint>

#include "base/registry.h"

namespace base {

// The REG_QWORD <name> under <product key>\Mark; not 0 means set.
class RegistryMark {
 public:
  explicit RegistryMark(platform::WStringView name);
  bool IsSet() const;
  // Writes 1; the writer's result.
  bool Set() const;
  const platform::WString& name() const { return name_; }
  const platform::WString& key() const { return key_; }

 private:
  platform::WString name_;
  platform::WString key_;
};

// The REG_QWORD <name> under <product key>\Duration, read afresh on every Get; written by its user.
class RegistryDuration {
 public:
  explicit RegistryDuration(platform::WStringView name);
  // 0 when missing, of another type, or when the record has no name.
  uint64_t Get() const;
  const platform::WString& key() const { return key_; }

 private:
  platform::WString name_;
  platform::WString key_;  // empty for an empty name
  uint64_t value_ = 0;
  reg::Hive hive_ = reg::Hive::kCurrentUser;
};

}  // namespace base
