#include "platform/core/parsed_file_cache.h"

#include <time.h>

#include <mutex>

#include "platform/core/small_file.h"

namespace platform {
namespace {

// File systems that keep whole seconds (their mtimes have no nanoseconds) may round a later
// write down to the same second.
constexpr long long kCoarseTimestampSeconds = 2;

}  // namespace

FileCache::FileCache(std::string file_name, Loader loader)
    : file_name_(std::move(file_name)), loader_(std::move(loader)) {}

bool FileCache::SettledBefore(const Identity& identity, const struct timespec& read_at) {
  if (!identity) return true;
  // The kernel stamps mtimes from the coarse clock: a write after `read_at` gets a later stamp
  // unless it falls into the same tick.
  if (identity->modified_nsec == 0) return identity->modified_sec + kCoarseTimestampSeconds < read_at.tv_sec;
  return identity->modified_sec < read_at.tv_sec ||
         (identity->modified_sec == read_at.tv_sec && identity->modified_nsec < read_at.tv_nsec);
}

std::shared_ptr<const void> FileCache::Get(const std::filesystem::path& root) {
  const std::filesystem::path file = root / file_name_;
  const std::string root_text = root.string();
  const uint64_t generation = ForkGeneration();
  std::lock_guard<ForkSafeMutex> lock(mutex_);
  struct timespec read_at {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &read_at);
  Identity identity = HostFileStamp(file);
  // The change time stays out: a file rewritten to the same size and times keeps its parse, as it
  // always has (metadata changes such as a chmod do not cost a read either).
  if (identity) {
    identity->changed_sec = 0;
    identity->changed_nsec = 0;
  }
  if (entry_ && entry_->settled && entry_->generation == generation && entry_->root == root_text &&
      entry_->identity == identity) {
    return entry_->value;
  }
  std::optional<std::string> bytes = identity ? ReadSmallFile(file) : std::nullopt;
  Entry fresh;
  fresh.root = root_text;
  fresh.identity = identity;
  fresh.generation = generation;
  fresh.settled = SettledBefore(identity, read_at);
  // Bytes read again while the file settles are loaded (and their faults reported) only once.
  const bool same_bytes = entry_ && entry_->generation == generation && entry_->root == root_text &&
                          entry_->identity == identity && entry_->bytes == bytes;
  fresh.value = same_bytes ? entry_->value : loader_(file, bytes);
  fresh.bytes = std::move(bytes);
  entry_ = std::move(fresh);
  return entry_->value;
}

}  // namespace platform
