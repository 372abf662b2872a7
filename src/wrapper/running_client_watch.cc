/*
 * Waits for the store's client process to exit and then calls the given callback, either on the
 * caller's thread or on a detached thread started here. The wait sleeps to fixed points on the
 * base clock rather than for fixed pauses, so a slow look does not stretch the interval.
 */
#include "src/wrapper/running_client_watch.h"

#include <chrono>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/process.h"
#include "platform/crash/thread_start.h"

namespace wrapper {

namespace {

constexpr auto kLookPause = std::chrono::seconds(5);

}  // namespace

bool IsClientRunning() { return base::FindProcessIdByName(u"Tessaro.exe") != 0; }

void FindRunningClient(const std::function<void()>& on_gone, const std::function<bool()>& client_running) {
  base::Clock& clock = base::CurrentClock();
  base::Clock::TimePoint next = clock.Now() + kLookPause;
  // The client is looked at only after a sleep, so on_gone is never called without one.
  do {
    next += kLookPause;
    clock.SleepUntil(next);
  } while (client_running());
  TLOG("client not running. show complete card");
  on_gone();
}

bool StartFindRunningClient(std::function<void()> on_gone) {
  try {
    // The callback is moved into the thread, and a thread that cannot start surfaces as
    // std::system_error and is turned into false.
    platform::StartThread([on_gone = std::move(on_gone)] { FindRunningClient(on_gone); }).detach();
    return true;
  } catch (const std::system_error& e) {
    TLOG("no thread to watch the client: {}", e.what());
    return false;
  }
}

}  // namespace wrapper
