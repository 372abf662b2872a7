/*
 * Each record is bound to one value under the product key's Mark or Duration sub-key. The key is
 * resolved once, at construction, through MultiInst. A mark reads as set for any non-zero value
 * and is set by writing 1. A duration with an empty name gets no key, so Get returns its zero
 * default without touching the registry.
 */
#include "base/registry_records.h"

#include "base/product_env.h"

namespace base {

using platform::WStringView;

RegistryMark::RegistryMark(WStringView name)
    : name_(name), key_(MultiInst::Instance().GetRegKey(kComponentProduct) + u"\\Mark") {}

bool RegistryMark::IsSet() const { return reg::GetQword(reg::Hive::kCurrentUser, key_, name_, 0) != 0; }

bool RegistryMark::Set() const { return reg::SetQword(reg::Hive::kCurrentUser, key_, name_, 1); }

RegistryDuration::RegistryDuration(WStringView name) : name_(name) {
  if (!name_.empty()) key_ = MultiInst::Instance().GetRegKey(kComponentProduct) + u"\\Duration";
}

uint64_t RegistryDuration::Get() const {
  if (key_.empty()) return value_;
  return reg::GetQword(hive_, key_, name_, 0);
}

}  // namespace base
