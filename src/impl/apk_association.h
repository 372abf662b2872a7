// Android packages (.apk files) opened by the product's launcher.
#pragma once

namespace impl {

// Registers the ".apk" type for the launcher in HKCU and HKLM, for client types 0 and 2 only;
// the shell is told when the type's class changed. True only when every write succeeded; a failed
// write does not stop the others.
bool ApkFileAssociation();

}  // namespace impl
