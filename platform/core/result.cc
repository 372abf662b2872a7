/*
 * Renders a Result<> as one line: "success", with its number in parentheses when it is not zero,
 * or "error N" followed by any context.
 */
#include "platform/core/result.h"

#include <ostream>

namespace platform {

std::string Result<>::Text() const {
  if (ok()) return error_ == kErrorSuccess ? "success" : "success (" + std::to_string(error_) + ")";
  std::string text = "error " + std::to_string(error_);
  if (!context_.empty()) text += ": " + context_;
  return text;
}

std::ostream& operator<<(std::ostream& out, const Result<>& result) { return out << result.Text(); }

}  // namespace platform
