#include "report_sdk/report/utils/report_counter.h"

#include <algorithm>
#include <cstdlib>
#include <string>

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
                             int64_t block)
    : file_(std::move(file)), section_(std::move(section)), block_(block) {
  // Without the lock the reservation still works; only another process could then reserve the same block.
  if (!file_.empty()) (void)platform::NamedMutex::Create(lock_name).Into(&file_lock_);
}

int64_t ReportCounter::Next() {
  std::lock_guard<std::mutex> hold(lock_);
  if (file_.empty()) return ++last_;
  if (last_ >= reserved_) Reserve();
  return ++last_;
}

void ReportCounter::Reserve() {
  const bool locked = file_lock_.valid() && [this] {
    const platform::Result<uint32_t> waited = file_lock_.Wait(kLockWaitMs);
    return waited.ok() && (*waited == platform::kWaitObject0 || *waited == platform::kWaitAbandoned);
  }();
  last_ = std::max(last_, StoredValue(platform::GetPrivateProfileStringW(section_, kKey, u"", kReadSize, file_)));
  const int64_t mark = last_ + block_;
  if (platform::WritePrivateProfileString(section_, kKey, platform::Utf8ToUtf16(std::to_string(mark)), file_) == 0) {
    reserved_ = mark;
  }
  if (locked) file_lock_.Release();
}

}  // namespace utils
