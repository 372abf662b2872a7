#include "report_sdk/report/utils/report_counter.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/crash/thread_start.h"
#include "platform/files/profile_string.h"
#include "platform/objects/wait_result.h"

namespace utils {
namespace {

constexpr char16_t kKey[] = u"logid";
// The read buffer of 260 characters, of which the read is offered 259.
constexpr size_t kReadSize = 259;
// A reservation waits this long for another process's; past it, it goes ahead unserialised rather
// than holding up the report.
constexpr uint32_t kLockWaitMs = 5000;

// An empty or non-numeric text counts as 0.
int64_t StoredValue(const platform::WString& text) {
  return std::strtoll(platform::Utf16ToUtf8(text).c_str(), nullptr, 10);
}

}  // namespace

ReportCounter::ReportCounter(platform::WString file, platform::WString section, platform::WStringView lock_name,
                             int64_t block, Scheduler schedule)
    : file_(std::move(file)), section_(std::move(section)), block_(block), schedule_(std::move(schedule)) {
  if (file_.empty()) return;
  // Without the lock the reservation still works; only another process could then reserve the same block.
  (void)platform::NamedMutex::Create(lock_name).Into(&file_lock_);
  if (!schedule_) helper_ = platform::StartThread([this] { RunHelper(); });
}

ReportCounter::~ReportCounter() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  scheduled_.notify_all();
  if (helper_.joinable()) helper_.join();
}

int64_t ReportCounter::Next() {
  std::unique_lock<std::mutex> hold(lock_);
  if (file_.empty()) return ++last_;
  while (last_ >= limit_) {
    if (next_) {
      last_ = std::max(last_, next_->after);
      limit_ = next_->mark;
      next_.reset();
      continue;
    }
    if (ahead_ == Ahead::kWriting) {
      written_.wait(hold);
      continue;
    }
    // Dry: this thread reserves; a reservation scheduled but not begun finds it taken over.
    ahead_ = Ahead::kWriting;
    const int64_t above = last_;
    hold.unlock();
    const std::optional<Block> block = Reserve(above);
    hold.lock();
    ahead_ = Ahead::kIdle;
    written_.notify_all();
    // A mark that cannot be written: the value goes out all the same, and the next call tries again.
    if (!block) break;
    last_ = std::max(last_, block->after);
    limit_ = block->mark;
  }
  const int64_t value = ++last_;
  const bool reserve_ahead = ahead_ == Ahead::kIdle && !next_ && last_ < limit_ && limit_ - last_ <= block_ / 2;
  if (!reserve_ahead) return value;
  ahead_ = Ahead::kScheduled;
  hold.unlock();
  if (schedule_) {
    schedule_([this] { ReserveAhead(); });
  } else {
    scheduled_.notify_one();
  }
  return value;
}

void ReportCounter::ReserveAhead() {
  std::unique_lock<std::mutex> hold(lock_);
  if (ahead_ != Ahead::kScheduled) return;
  ahead_ = Ahead::kWriting;
  // No value goes past the current mark while this runs: reporting threads that reach it wait.
  const int64_t above = std::max(last_, limit_);
  hold.unlock();
  const std::optional<Block> block = Reserve(above);
  hold.lock();
  ahead_ = Ahead::kIdle;
  next_ = block;
  written_.notify_all();
}

void ReportCounter::RunHelper() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    scheduled_.wait(hold, [this] { return closing_ || ahead_ == Ahead::kScheduled; });
    if (closing_) return;
    hold.unlock();
    ReserveAhead();
    hold.lock();
  }
}

std::optional<ReportCounter::Block> ReportCounter::Reserve(int64_t above) {
  const bool locked = file_lock_.valid() && [this] {
    const platform::Result<uint32_t> waited = file_lock_.Wait(kLockWaitMs);
    return waited.ok() && (*waited == platform::kWaitObject0 || *waited == platform::kWaitAbandoned);
  }();
  const int64_t after =
      std::max(above, StoredValue(platform::GetPrivateProfileStringW(section_, kKey, u"", kReadSize, file_)));
  const int64_t mark = after + block_;
  const bool written =
      platform::WritePrivateProfileString(section_, kKey, platform::Utf8ToUtf16(std::to_string(mark)), file_) == 0;
  if (locked) file_lock_.Release();
  if (!written) return std::nullopt;
  return Block{after, mark};
}

}  // namespace utils
