// The log's lines about posts that the machine's window socket drops, at a bounded rate: whoever
// may send to the socket can send far faster than a log should grow. A first run of kBurst lines,
// then one more for each kRefill that passes on the process's clock; the drops held back meanwhile
// are counted, and the next line says how many there were.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/clock.h"

namespace ui {

class PostDropLog {
 public:
  static constexpr int kBurst = 20;
  static constexpr std::chrono::seconds kRefill{3};

  void Drop(uint32_t uid, uint32_t pid, std::string_view why);
  // A line for the drops held back since the last line, if any: for when the socket closes.
  void Flush();

 private:
  std::mutex mutex_;
  int lines_left_ = kBurst;
  std::optional<base::Clock::TimePoint> refilled_;  // up to when the refills have been counted
  uint64_t held_back_ = 0;
};

}  // namespace ui
