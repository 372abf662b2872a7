// The process's crash handler.
#pragma once

namespace feedback {

// Makes the crash filter the handler of the whole process. The filter is not built yet: this
// only logs.
void InstallCrashFilter();

}  // namespace feedback
