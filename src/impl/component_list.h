// Which packages of the client-update answer this machine gets, in which order, and where each
// package lies on disk.
#pragma once

#include <cstdint>
#include <vector>

#include "common/data/client_update_info.h"
#include "platform/core/wide_text.h"
#include "src/impl/package_digests.h"

namespace impl {

// The engine application is always kept; TessaroBox and Image only with engine type 1; the
// mini-program runtime with engine type 2 or client type 4; any other type never.
bool KeepComponent(int32_t type, int engine_type, int client_type);

// The kept components (all of them with `full_install`), sorted by type. The order within one type
// is not fixed.
std::vector<data::Component> SelectComponents(std::vector<data::Component> components, bool full_install,
                                              int engine_type, int client_type);

// The name can name a file: one plain path segment.
bool IsSafeComponentName(const std::string& name);

// <component_dir>\<name>.7z. The name must have passed IsSafeComponentName.
platform::WString PackagePath(const platform::WString& component_dir, const data::Component& component);

// True when every package is on disk with its digest (compared without regard to letter case). A
// package with another digest is deleted. Every package is looked at; an empty list gives true.
// Digests come through `digests` when given, which then keeps them for the run.
bool CheckComponentCache(const platform::WString& component_dir, const std::vector<data::Component>& components,
                         PackageDigests* digests = nullptr);

}  // namespace impl
