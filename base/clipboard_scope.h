// What the clipboard copy throws and the scope that cleans up after it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/shell/global_memory.h"

namespace base::clipboard {

// "<call> fail" and the system error of the failed call.
class ClipboardException : public std::exception {
 public:
  ClipboardException(std::string message, int32_t error_code)
      : message_(std::move(message)), error_code_(error_code) {}
  const char* what() const noexcept override { return message_.c_str(); }
  int32_t error_code() const { return error_code_; }

 private:
  std::string message_;
  int32_t error_code_;
};

// At the end of its scope, closes the clipboard when `opened` and frees `memory` when it is set: a
// block that the clipboard took must be taken out of the record (memory = nullptr) first.
struct ClipboardScope {
  ClipboardScope(bool opened_clipboard, platform::GlobalHandle block) : opened(opened_clipboard), memory(block) {}
  ~ClipboardScope();
  ClipboardScope(const ClipboardScope&) = delete;
  ClipboardScope& operator=(const ClipboardScope&) = delete;

  bool opened;
  platform::GlobalHandle memory;
};

}  // namespace base::clipboard
