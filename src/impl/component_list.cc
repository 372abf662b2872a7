/*
 * Narrows the update answer's component list to what this machine needs and orders it by type. It
 * refuses names that are not one plain path segment. It checks package files already in the
 * component folder against their digests and deletes the ones that do not match.
 */
#include "src/impl/component_list.h"

#include <algorithm>

#include "base/log.h"
#include "base/md5.h"
#include "base/file_helpers.h"
#include "base/text_conv.h"
#include "platform/core/win_path.h"
#include "platform/files/file_ops.h"

namespace impl {

namespace {

enum ComponentTypeOf : int32_t {
  kEngine = 1,
  kTessaroBox = 2,
  kImage = 3,
  kMiniProgramRuntime = 4,
};

}  // namespace

bool KeepComponent(int32_t type, int engine_type, int client_type) {
  switch (type) {
    case kEngine:
      return true;
    case kTessaroBox:
    case kImage:
      return engine_type == 1;
    case kMiniProgramRuntime:
      return engine_type == 2 || client_type == 4;
    default:
      return false;
  }
}

std::vector<data::Component> SelectComponents(std::vector<data::Component> components, bool full_install,
                                              int engine_type, int client_type) {
  // A full install keeps every component, unknown types included; only the sort applies.
  if (!full_install) {
    std::erase_if(components, [&](const data::Component& component) {
      return !KeepComponent(component.type, engine_type, client_type);
    });
  }
  std::sort(components.begin(), components.end(),
            [](const data::Component& a, const data::Component& b) { return a.type < b.type; });
  return components;
}

bool IsSafeComponentName(const std::string& name) { return platform::winpath::IsPlainSegment(base::Utf8ToWide(name)); }

platform::WString PackagePath(const platform::WString& component_dir, const data::Component& component) {
  return platform::winpath::Join(component_dir, base::Utf8ToWide(component.name + ".7z"));
}

bool CheckComponentCache(const platform::WString& component_dir, const std::vector<data::Component>& components,
                         PackageDigests* digests) {
  bool all_present = true;
  for (const data::Component& component : components) {
    const platform::WString path = PackagePath(component_dir, component);
    // A missing package only turns the result false; later packages are still checked, and bad
    // ones are still deleted.
    if (!base::PathExists(path)) {
      all_present = false;
      continue;
    }
    // Without a digest cache, each call reads and hashes the whole file again.
    const std::string digest = digests ? digests->Of(path) : base::FileMd5Hex(path);
    if (platform::EqualsNoCase(std::string_view(digest), std::string_view(component.md5))) {
      TLOG("{} already download md5 {}", base::WideToUtf8(platform::winpath::FileName(path)), digest);
    } else {
      // Removing the mismatched file leaves no stale package behind, and the loop goes on so every
      // other package is still checked.
      platform::DeleteFile(path);
      all_present = false;
    }
  }
  return all_present;
}

}  // namespace impl
