// Which partner channels have installed on this machine: each channel's bit ORed into the product's
// registry value "OemCounter", at most once per run.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace store {

class OemCounter {
 public:
  static OemCounter& Instance();

  // Tests make their own; the product uses Instance().
  OemCounter();
  OemCounter(const OemCounter&) = delete;
  OemCounter& operator=(const OemCounter&) = delete;

  // Only the first call of a run does anything, whatever name it carries; a name outside the
  // channel table uses that call up. The value is written only when the bit is new to it.
  void Mark(const std::string& channel);

 private:
  const std::map<std::string, uint64_t> bits_;
  bool marked_ = false;  // the install thread is the only caller
};

}  // namespace store
