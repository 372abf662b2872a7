// The product's places that the local stores use, as the product environment (MultiInst::Instance(),
// initialised at start-up) gives them, and what is at a path.
#pragma once

#include "platform/core/wide_text.h"

namespace common {

// The app-data folder's "db" sub-folder, created when missing.
platform::WString GetDbFolder();
// "logs" in the Application component's version folder, where a failing database is copied; not
// created here.
platform::WString GetDbCopyFolder();
// The product's registry key (under HKEY_LOCAL_MACHINE).
platform::WString GetProductRegKey();

enum class PathState {
  kMissing,     // not found
  kUnreadable,  // no status could be read
  kFile,        // a file (a link that is no folder included)
  kOther,       // a folder or anything else
};
PathState GetPathState(platform::WStringView path);

}  // namespace common
