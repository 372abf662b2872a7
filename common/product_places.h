// The product's places that the local stores use, as the product environment (MultiInst::Instance(),
// initialised at start-up) gives them, and the two file-system questions the stores ask about them.
#pragma once

#include "platform/wide_text.h"

using platform::WString;
using platform::WStringView;

// The app-data folder's "db" sub-folder, created when missing.
WString GetDbFolder();
// "logs" in the Application component's version folder, where a failing database is copied; not
// created here.
WString GetDbCopyFolder();
// The product's registry key (under HKEY_LOCAL_MACHINE).
WString GetProductRegKey();

enum class PathState {
  kMissing,     // not found
  kUnreadable,  // no status could be read
  kFile,        // a regular file
  kOther,       // a folder or anything else
};
PathState GetPathState(WStringView path);

// Makes the folder with its missing parents; a failure shows later, when the folder is used.
void MakeFolders(WStringView path);
