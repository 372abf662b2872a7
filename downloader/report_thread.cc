/*
 * Runs a loop that waits up to the period on the run's stop event, then checks the caller's event,
 * and only after both calls the turn.
 */
#include "downloader/report_thread.h"

#include "platform/crash/thread_start.h"

namespace shuttle {

ReportThread::ReportThread(const Options& options, int64_t period_ms, std::function<void()> turn)
    : thread_(platform::StartThread([&options, period_ms, turn = std::move(turn)] {
        for (;;) {
          if (options.stop_event.wait(period_ms)) return;
          if (options.user_stop_event && options.user_stop_event->test()) return;
          turn();
        }
      })) {}

ReportThread::~ReportThread() { thread_.join(); }

}  // namespace shuttle
