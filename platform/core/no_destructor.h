// An object that lives until the process ends: made in place at first use and never destroyed.
// For process-wide state that threads, fork handlers and exit-time code may still reach after
// static destructors have run. Declare it as a function's static:
//
//   Registry& TheRegistry() {
//     static NoDestructor<Registry> registry;
//     return *registry;
//   }
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
