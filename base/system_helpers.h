// Small Windows helpers: privileges of the process token, the security attributes of the product's
// named objects, removal of the virtualization probe's driver service, and facts of executables.
#pragma once

#include "platform/objects/security.h"
#include "platform/core/wide_text.h"

namespace base {

// Switches one privilege of the process's token on or off; failures are not reported.
void SetPrivilege(bool enable, platform::WStringView name);
void DisablePrivilege(platform::WStringView name);

// The process-wide attributes that the product's named objects are made with, set up once; null when
// the set-up failed (callers then use the default security).
const platform::SecurityAttributes* MakeNullDaclAttributes();

// Stops and deletes the "GET_VT" service; true when it existed and was opened.
bool RemoveGetVtService();

// The executable's full path, read once.
platform::WString GetCachedExePath();

// The FileVersion text of the file's version resource, without its terminating zeros; empty when the
// file has none.
platform::WString GetFileVersionString(platform::WStringView path);

}  // namespace base
