/*
 * Opens the library at construction and keeps only the first failure, of the load or of a lookup,
 * in error_; complete() reads it.
 */
#include "platform/core/system_library.h"

namespace platform {

SystemLibrary::SystemLibrary(const char* soname) {
  handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(soname) + ": cannot be loaded";
  }
}

void* SystemLibrary::Find(const char* name) {
  if (!handle_) return nullptr;
  ::dlerror();
  // dlerror was cleared just before this, so a message read now belongs to this lookup.
  void* symbol = ::dlsym(handle_, name);
  if (!symbol && error_.empty()) {
    const char* why = ::dlerror();
    error_ = why ? why : std::string(name) + ": not found";
  }
  return symbol;
}

}  // namespace platform
