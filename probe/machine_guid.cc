#include "probe/machine_guid.h"

#include "platform/objects/image_section.h"
#include "probe/seq_id_generator.h"

namespace base::vezk_guid {
namespace {

// Where the id is kept when the shared section cannot be had: once per process then.
platform::SharedOnce* ProcessRecord() {
  static platform::SharedOnce* record = [] {
    static platform::SharedOnce storage;
    platform::InitSharedOnce(&storage, sizeof storage, /*shared=*/false);
    return &storage;
  }();
  return record;
}

}  // namespace

std::string GetMachineGuid() {
  auto* once = static_cast<platform::SharedOnce*>(platform::ImageSection(
      ".VXGuid", sizeof(platform::SharedOnce),
      [](void* memory, size_t size) { return platform::InitSharedOnce(memory, size); }));
  if (!once) once = ProcessRecord();
  CSeqIDGenerator generator;
  GuidBytes id{};
  platform::RunSharedOnce(once, id, [&](std::span<uint8_t> value) { generator.Generate(value); });
  return GuidText(id);
}

}  // namespace base::vezk_guid
