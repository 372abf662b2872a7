// What a call of the layer ends with: success or failure, the Windows error number, and on failure
// the words that say why ("open registry.db: database is locked"). A success may carry a number too,
// as a create that opened an existing object carries 183. The words are built only on the failure
// path, so a success costs no more than the number.
//
//   Result<> r = key.SetValue(...);          // status only
//   Result<int64_t> id = store.FindKey(...); // a value on success
//   if (!r.ok()) return r;                   // the cause travels up with the number
#pragma once

#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/win_error.h"

namespace platform {

template <typename T = void>
class [[nodiscard]] Result;

template <>
class [[nodiscard]] Result<void> {
 public:
  // Success without a number.
  Result() = default;
  // Success that carries a number (183: the object existed already).
  static Result Success(uint32_t error = kErrorSuccess) {
    Result r;
    r.error_ = error;
    return r;
  }
  // `error` is never 0. `context` may stay empty where the number says it all (a missing value,
  // the end of an enumeration): those failures are common and cost no text.
  static Result Failure(uint32_t error, std::string context = {}) {
    assert(error != kErrorSuccess);
    Result r;
    r.error_ = error;
    r.failed_ = true;
    r.context_ = std::move(context);
    return r;
  }

  bool ok() const { return !failed_; }
  uint32_t error() const { return error_; }
  // Why it failed, as the failing call put it; empty on success.
  const std::string& context() const { return context_; }

  // One line for a log or a message: "error 1016: open registry.db: database is locked", "error 2",
  // "success", "success (183)".
  std::string Text() const;

 private:
  uint32_t error_ = kErrorSuccess;
  bool failed_ = false;
  std::string context_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // Success with its value, optionally carrying a number.
  Result(T value, uint32_t error = kErrorSuccess) : status_(Result<>::Success(error)), value_(std::move(value)) {}
  // A failure passed on as it came.
  Result(Result<> failure) : status_(std::move(failure)) { assert(!status_.ok()); }

  bool ok() const { return status_.ok(); }
  uint32_t error() const { return status_.error(); }
  const std::string& context() const { return status_.context(); }
  std::string Text() const { return status_.Text(); }

  // The status without the value, to return it further up.
  const Result<>& status() const& { return status_; }
  Result<> status() && { return std::move(status_); }
  // For calls shaped like Windows's: the value goes to `*out` on success, the status is returned.
  Result<> Into(T* out) && {
    if (ok()) *out = std::move(*value_);
    return std::move(status_);
  }

  // Only on success.
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Result<> status_;
  std::optional<T> value_;
};

// Test frameworks and streams print Text().
std::ostream& operator<<(std::ostream& out, const Result<>& result);

}  // namespace platform
