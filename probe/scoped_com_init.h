// A thread's COM initialisation for the length of a scope: undone at the end only when it succeeded.
#pragma once

#include "platform/shell/com.h"

namespace probe {

class ScopedComInit {
 public:
  explicit ScopedComInit(platform::com::Apartment apartment)
      : succeeded_(platform::com::Succeeded(platform::com::Initialize(apartment))) {}
  ~ScopedComInit() {
    if (succeeded_) platform::com::Uninitialize();
  }
  ScopedComInit(const ScopedComInit&) = delete;
  ScopedComInit& operator=(const ScopedComInit&) = delete;

  bool succeeded() const { return succeeded_; }

 private:
  bool succeeded_;
};

}  // namespace probe
