// The process's crash handler.
#pragma once

namespace feedback {

class CrashFilter {
 public:
  // Installs the handler for the whole process. The handler is not built yet: this only logs.
  static void Install();
};

}  // namespace feedback
