// The requests of the test-control channel and their answers: one JSON object a line each way.
// Every request is carried out through a Driver, so the channel sees the windows exactly as the
// kit's own tests do.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "ui/driver.h"

namespace ui {

// The longest request line taken; a longer one ends its connection.
constexpr size_t kMaxTestControlRequest = 64 * 1024;
// The longest a "wait" request may wait.
constexpr int64_t kMaxTestControlWaitMs = 10 * 60 * 1000;

// Ends the waits of requests under way when the channel stops.
class RequestStop {
 public:
  void Stop();
  bool stopped();
  // Waits on the current clock until `deadline` or Stop; true when stopped.
  bool WaitUntil(base::Clock::TimePoint deadline);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool stopped_ = false;
};

// Carries out one request line and gives its answer line (without the line feed). A request that
// cannot be carried out, whatever its fault, gives {"ok": false, "error": "..."}.
std::string AnswerTestControlRequest(std::string_view request, Driver& driver, RequestStop& stop);

}  // namespace ui
