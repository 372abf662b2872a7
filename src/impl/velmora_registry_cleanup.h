// What a failed download stage leaves behind in the registry.
#pragma once

namespace impl {

// Deletes the product key with everything below it, under HKLM and then HKCU, unless an app store
// is installed partly on this machine (its repair still needs the key).
void CleanVelmoraRegistery();

}  // namespace impl
