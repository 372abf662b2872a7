// What a call of the layer ends with: success or failure, the Windows error number, and on failure
// the words that say why ("open registry.db: database is locked"). A success may carry a number too,
// as a create that opened an existing object carries 183. The words are built only on the failure
// path, so a success costs no more than the number.
//
//   Result<> r = key.SetValue(...);          // status only
//   Result<int64_t> id = store.FindKey(...); // a value on success
//   RETURN_IF_FAILED(key.SetValue(...));     // the cause travels up with the number
//   ASSIGN_OR_RETURN(int64_t id, store.FindKey(...));  // the value, or the failure returned
#pragma once

#include <cassert>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <type_traits>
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
  // The value turned into another by `f`, with the success's number; a failure passes on as it came.
  template <typename F>
  auto Transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
    if (!ok()) return std::move(status_);
    const uint32_t error = status_.error();
    return {std::forward<F>(f)(std::move(*value_)), error};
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

namespace result_internal {

inline const Result<>& StatusOf(const Result<>& result) { return result; }
inline Result<> StatusOf(Result<>&& result) { return std::move(result); }
template <typename T>
const Result<>& StatusOf(const Result<T>& result) {
  return result.status();
}
template <typename T>
Result<> StatusOf(Result<T>&& result) {
  return std::move(result).status();
}

}  // namespace result_internal
}  // namespace platform

#define PLATFORM_RESULT_CONCAT_INNER(a, b) a##b
#define PLATFORM_RESULT_CONCAT(a, b) PLATFORM_RESULT_CONCAT_INNER(a, b)

// Returns the failure of `expr` (a Result<> or a Result<T>) from the enclosing function, which
// returns a Result of any kind; a success goes on, its value and number dropped.
#define RETURN_IF_FAILED(expr)                                                                  \
  do {                                                                                          \
    auto&& platform_result_ = (expr);                                                           \
    if (!platform_result_.ok()) {                                                               \
      return ::platform::result_internal::StatusOf(std::forward<decltype(platform_result_)>(platform_result_)); \
    }                                                                                           \
  } while (false)

// `lhs` (a declaration or an lvalue) takes the value of the Result<T> `expr`; a failure is returned
// from the enclosing function instead. Expands to more than one statement: not for an unbraced if.
#define ASSIGN_OR_RETURN(lhs, expr) \
  PLATFORM_ASSIGN_OR_RETURN_IMPL(PLATFORM_RESULT_CONCAT(platform_result_, __LINE__), lhs, expr)
#define PLATFORM_ASSIGN_OR_RETURN_IMPL(result, lhs, expr) \
  auto result = (expr);                                   \
  if (!result.ok()) return std::move(result).status();    \
  lhs = std::move(*result)
