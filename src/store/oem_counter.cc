/*
 * Keeps a per-machine bit mask of partner channels in a QWORD under the product's key in HKLM. The
 * first Mark of the run sets that channel's bit.
 */
#include "src/store/oem_counter.h"

#include "base/log.h"
#include "base/registry.h"
#include "common/product_places.h"

using platform::WString;

namespace store {

OemCounter& OemCounter::Instance() {
  static OemCounter counter;
  return counter;
}

OemCounter::OemCounter() : bits_{{"zqv", 1}, {"ogh", 2}, {"huya", 4}, {"kxgame", 8}} {}

void OemCounter::Mark(const std::string& channel) {
  if (marked_) return;
  marked_ = true;
  auto bit = bits_.find(channel);
  if (bit == bits_.end()) return;
  const WString key = common::GetProductRegKey();
  const uint64_t value = base::reg::GetQword(base::reg::Hive::kLocalMachine, key, u"OemCounter", 0);
  // For example, a stored 5 with channel ogh (2) gives 7, so it is written. A stored 7 already has
  // bit 2, and the write is skipped.
  if ((value | bit->second) == value) return;
  // A counter that can't be written is only a lost statistic: logged, never a failure.
  if (!base::reg::SetQword(base::reg::Hive::kLocalMachine, key, u"OemCounter", value | bit->second)) {
    TLOG("[ERROR] write oem counter fail: {}", channel);
  }
}

}  // namespace store
