// The process's cache of the settings files: each value is read from its file once and then served
// from memory; values set here reach their files at the next flush.
#pragma once

#include <map>
#include <mutex>

#include "platform/core/wide_text.h"

namespace utils {

class IniCache {
 public:
  // The process's cache, made on first use and never destroyed.
  static IniCache& Instance();

  IniCache() = default;
  IniCache(const IniCache&) = delete;
  IniCache& operator=(const IniCache&) = delete;

  // The cached value; on a first read, the file's (the default when it has none), cut to 258
  // characters. Names are compared exactly here, although the file's own lookup ignores case.
  platform::WString Read(const platform::WString& file, const platform::WString& section, const platform::WString& key,
                         const platform::WString& default_value);
  // Caches a value for the next flush.
  void Set(const platform::WString& file, const platform::WString& section, const platform::WString& key,
           const platform::WString& value);
  // Writes the values set since they were last written. Values that were only read are left alone,
  // so another program's newer value in a shared file is never put back to an old one. A write
  // that fails is tried again at the next flush; failures are not reported.
  void Flush();

 private:
  struct Value {
    platform::WString text;
    bool changed = false;
  };
  using Keys = std::map<platform::WString, Value>;
  using Sections = std::map<platform::WString, Keys>;

  std::mutex lock_;
  std::map<platform::WString, Sections> files_;
};

}  // namespace utils
