/*
 * Keeps a 16-byte id in a SharedOnce record. The record sits in the executable's named image
 * section when that section can be had, else in a per-process map keyed by section name.
 * RunSharedOnce fills it through the generator once, and GuidText formats it.
 */
#include "probe/machine_guid.h"

#include <map>
#include <mutex>

#include "platform/objects/image_section.h"
#include "probe/seq_id_generator.h"

namespace base::vezk_guid {
namespace {

// Where an id is kept when its shared section cannot be had: once per process then.
platform::SharedOnce* ProcessRecord(std::string_view section) {
  static std::mutex lock;
  static std::map<std::string, platform::SharedOnce, std::less<>> records;
  std::lock_guard<std::mutex> hold(lock);
  auto [it, made] = records.try_emplace(std::string(section));
  // std::map nodes do not move on later inserts, so the returned pointer stays valid; each record
  // is initialized once, as not shared.
  if (made) platform::InitSharedOnce(&it->second, sizeof it->second, /*shared=*/false);
  return &it->second;
}

}  // namespace

std::string SharedSectionId(std::string_view section, const std::function<void(std::span<uint8_t>)>& generate) {
  auto* once = static_cast<platform::SharedOnce*>(platform::ImageSection(
      section, sizeof(platform::SharedOnce),
      [](void* memory, size_t size) { return platform::InitSharedOnce(memory, size); }));
  if (!once) once = ProcessRecord(section);
  GuidBytes id{};
  platform::RunSharedOnce(once, id, generate);
  return GuidText(id);
}

std::string GetMachineGuid() {
  return SharedSectionId(".VXGuid", [](std::span<uint8_t> value) { CSeqIDGenerator().Generate(value); });
}

}  // namespace base::vezk_guid
