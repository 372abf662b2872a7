// A library of the host opened when it is first needed rather than at start-up: a facility most runs
// never use should not cost every run the mapping of it and everything it depends on. The library
// stays open for the process's life (libraries with threads of their own cannot be unloaded safely).
#pragma once

#include <dlfcn.h>

#include <string>

namespace platform {

class SystemLibrary {
 public:
  // `soname` is looked up as the host's loader looks up any library; never a path.
  explicit SystemLibrary(const char* soname);
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Points `function` at the library's `name` (its own or one of its dependencies'). False, with the
  // reason kept, when the library did not load or lacks the name.
  template <typename Function>
  bool Bind(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(Find(name));
    return function != nullptr;
  }

  // True while the library loaded and every Bind so far found its name.
  bool complete() const { return error_.empty(); }
  // Why the library or a name is missing, in the loader's words.
  const std::string& error() const { return error_; }

 private:
  void* Find(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
