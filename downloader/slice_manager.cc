/*
 * Keeps one run's slice plan. It either rebuilds the plan from the index file, after checking the
 * index against the probed size, Content-MD5, URLs and temporary file, or cuts a fresh plan with
 * PlanSlices over a newly made temporary file. All slices share one TargetFile, and each gets a
 * write listener that rewrites the index, either directly or through the IndexWriter once
 * WriteThrough has made one. update_index_file records each slice's begin, end and capacity under
 * index_mutex_, because listeners and the writer thread call it from other threads. finish stops
 * the slices and writes the index a last time; only after size and digest pass does it rename the
 * temporary file and delete the index.
 */
#include "downloader/slice_manager.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "downloader/file_digest.h"
#include "downloader/file_util.h"
#include "downloader/index_file.h"
#include "downloader/log_output.h"
#include "downloader/slice_plan.h"
#include "platform/core/wide_text.h"
#include "platform/files/host_file.h"

namespace shuttle {
namespace {

// Wall-clock seconds since the epoch. They are stored as the index's update_time and later
// compared with it to judge expiry.
int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(base::CurrentClock().WallNow().time_since_epoch()).count();
}

// The slice number may also be recorded as a bool.
int32_t SliceNumber(const nlohmann::json& value) {
  // A bool becomes 0 or 1. Any other non-number type makes get throw, which load_exist_slice turns
  // into INVALID_INDEX_FORMAT.
  return static_cast<int32_t>(value.is_boolean() ? value.get<bool>() : value.get<int64_t>());
}

// A range the index could not have recorded would make its slice write outside its own bytes.
void CheckRecordedRange(int64_t index, int64_t begin, int64_t end, int64_t capacity) {
  // Example: begin 100 and end 199 allow a capacity of 0 to 100. An open end (-1) only requires
  // the capacity to be non-negative.
  const bool sound = begin >= 0 && (end == -1 || end >= begin) && capacity >= 0 &&
                     (end == -1 || capacity <= end - begin + 1);
  if (!sound) throw std::runtime_error("slice " + std::to_string(index) + " has no sound range");
}

// The slices, in order of their first byte, must cover the file exactly: from byte 0, each
// beginning where the one before ended, the last ending at the file's last byte (or one open-ended
// slice alone). Slices that overlap or leave a hole could add up to the size while some bytes were
// never fetched. Sorts `slices` by their first byte.
void CheckCoverage(std::vector<std::shared_ptr<Slice>>& slices, int64_t file_size) {
  std::stable_sort(slices.begin(), slices.end(),
                   [](const auto& a, const auto& b) { return a->begin() < b->begin(); });
  // Example: ranges 0~9, 10~19 and 20~24 for a 25-byte file move next to 10, 20 and 25, and pass.
  // A second range starting at 11 throws, and so would a last range ending at 23.
  int64_t next = 0;
  for (const auto& slice : slices) {
    if (slice->begin() != next) {
      throw std::runtime_error("slice " + std::to_string(slice->index()) + " begins at " +
                               std::to_string(slice->begin()) + " instead of " + std::to_string(next));
    }
    // Because begin was checked against next, an open-ended slice here begins at 0. Nothing can
    // follow it, so the loop stops.
    if (slice->end() == -1) {
      if (slices.size() != 1 || slice->capacity() > file_size) {
        throw std::runtime_error("an open-ended slice must be the only one and hold no more than the file");
      }
      return;
    }
    next = slice->end() + 1;
  }
  if (next != file_size) {
    throw std::runtime_error("the slices cover " + std::to_string(next) + " bytes of " + std::to_string(file_size));
  }
}

}  // namespace

// Both side files are named from the target path, so a later run with the same target finds them
// again.
SliceManager::SliceManager(Options& options, std::string redirect_url)
    : options_(options),
      redirect_url_(std::move(redirect_url)),
      index_file_path_(options.target_file_path + ".segindex"),
      temporary_file_path_(options.target_file_path + ".shuttle") {}

Result SliceManager::load_exist_slice(int64_t file_size, const std::string& content_md5) {
  nlohmann::json record;
  std::string problem;
  // nlohmann's get throws on a missing or mistyped field. Such throws, and those of the range and
  // coverage checks, all end below as INVALID_INDEX_FORMAT, with nothing taken over.
  try {
    const Result read = ReadIndexFile(index_file_path_, record, problem);
    if (read == SUCCESSED) return JudgeIndex(record, file_size, content_md5);
    // A failed read that names no problem keeps its own code. One that names a problem is logged
    // and reported like an exception.
    if (problem.empty()) return read;
  } catch (const std::exception& e) {
    problem = e.what();
  }
  log_output(options_.log_functor, "Load exist slice exception: %s.\n", problem.c_str());
  // Leaves the manager with no plan after a refused index.
  slices_.clear();
  return INVALID_INDEX_FORMAT;
}

Result SliceManager::JudgeIndex(nlohmann::json& record, int64_t file_size, const std::string& content_md5) {
  // A negative tmp_file_expired_time turns expiry off. Otherwise an index older than that many
  // seconds is refused, for example one 3700 seconds old against a limit of 3600.
  if (options_.tmp_file_expired_time >= 0 &&
      UnixSecondsNow() - record["update_time"].get<int64_t>() > options_.tmp_file_expired_time) {
    return TMP_FILE_EXPIRED;
  }
  // A plan made without a size records -1, so it matches only a probe that again found no size.
  const int64_t recorded_size = record["file_size"].get<int64_t>();
  if (recorded_size != file_size) {
    log_output(options_.log_functor, "File size has changed, tmp file expired: %lld -> %lld.\n",
               static_cast<long long>(recorded_size), static_cast<long long>(file_size));
    return TMP_FILE_EXPIRED;
  }
  if (options_.content_md5_check) {
    const std::string recorded_md5 = record["content_md5"].get<std::string>();
    if (!platform::EqualsNoCase(recorded_md5, content_md5)) {
      log_output(options_.log_functor, "Content md5 has changed, tmp file expired: %s -> %s.\n", recorded_md5.c_str(),
                 content_md5.c_str());
      return TMP_FILE_EXPIRED;
    }
  }
  const std::string tmp_path = record["target_tmp_file_path"].get<std::string>();
  if (tmp_path.empty()) return TMP_FILE_CANNOT_RW;
  // The temporary file is always the one beside the target; an index naming any other file is
  // never followed, or its bytes would be written into and moved onto the target.
  if (tmp_path != temporary_file_path_) {
    log_output(options_.log_functor, "Index names another temporary file: %s.\n", tmp_path.c_str());
    return TMP_FILE_CANNOT_RW;
  }
  // The temporary file must exist at exactly the probed length. The target opened here is shared
  // by every slice of the plan.
  if (!platform::CanReadAndWrite(tmp_path)) return TMP_FILE_CANNOT_RW;
  auto target = std::make_shared<TargetFile>(tmp_path);
  if (!target->open()) return OPEN_TMP_FILE_FAILED;
  if (target->length() != file_size) return TMP_FILE_SIZE_ERROR;
  // The URL must always match. The redirect is compared only when redirect_url_check is set, so a
  // changed redirect alone can be tolerated.
  if (record["url"].get<std::string>() != options_.url) return URL_DIFFERENT;
  if (options_.redirect_url_check && record["redirect_url"].get<std::string>() != redirect_url_) {
    return REDIRECT_URL_DIFFERENT;
  }

  nlohmann::json& recorded_slices = record["slices"];
  if (!recorded_slices.is_array()) {
    throw std::runtime_error(std::string("\"slices\" must be an array, but is ") + recorded_slices.type_name());
  }
  std::vector<std::shared_ptr<Slice>> slices;
  for (nlohmann::json& recorded : recorded_slices) {
    // Each slice starts from its recorded capacity, so its next transfer resumes at begin +
    // capacity.
    const int64_t capacity = recorded["capacity"].get<int64_t>();
    const int64_t end = recorded["end"].get<int64_t>();
    const int64_t begin = recorded["begin"].get<int64_t>();
    const int32_t index = SliceNumber(recorded["index"]);
    CheckRecordedRange(index, begin, end, capacity);
    slices.push_back(std::make_shared<Slice>(options_, target, source_url(), index, begin, end, capacity));
  }
  // Coverage is checked before anything is assigned to the manager, so a throw here takes nothing
  // over.
  CheckCoverage(slices, file_size);
  // Listeners are attached before the plan is assigned; they read slices_ only when they run.
  RecordWrites(slices);
  slices_ = std::move(slices);
  target_ = std::move(target);
  content_md5_ = content_md5;
  file_size_ = file_size;
  log_output(options_.log_functor, "Load exist slice success.\n");
  dump_status();
  return SUCCESSED;
}

Result SliceManager::make_slices(int64_t file_size, const std::string& content_md5, bool accept_ranges) {
  // The old plan and file are dropped first, so a failure below leaves the manager with no plan.
  slices_.clear();
  target_.reset();
  file_size_ = file_size;
  content_md5_ = content_md5;
  auto target = std::make_shared<TargetFile>(temporary_file_path_);
  uint32_t error = 0;
  // Without a size the file starts empty. Otherwise it is made at full length, so each slice can
  // write at its own offset.
  if (!create_fixed_size_file(temporary_file_path_, file_size == -1 ? 0 : file_size, &error) || !target->open(&error)) {
    log_output(options_.log_functor, "Create target file failed, GLE: %d.\n", static_cast<int>(error));
    return CREATE_TARGET_FILE_FAILED;
  }
  target_ = std::move(target);
  // PlanSlices may return no range at all, for example when more slices are asked for than there
  // are bytes. The plan is then empty and the result is still SUCCESSED.
  for (const SliceRange& range :
       PlanSlices(file_size, accept_ranges, options_.slice_policy, options_.slice_policy_value)) {
    slices_.push_back(std::make_shared<Slice>(options_, target_, source_url(), range.index, range.begin, range.end, 0));
  }
  RecordWrites(slices_);
  dump_status();
  return SUCCESSED;
}

void SliceManager::RecordWrites(const std::vector<std::shared_ptr<Slice>>& slices) {
  // The index follows every write of a cache: a run killed at any moment loses what the caches held,
  // not what reached the disk since the last ten-second flush.
  for (const auto& slice : slices) {
    // The listener checks index_writer_ at each call. Before WriteThrough it rewrites the index on
    // the writing thread itself; afterwards it hands the rewrite to the IndexWriter.
    slice->set_write_listener([this] {
      if (index_writer_) {
        index_writer_->OweIndex();
      } else if (!update_index_file()) {
        log_output(options_.log_functor, "Update index file failed.\n");
      }
    });
  }
}

void SliceManager::WriteThrough() {
  // A second call neither replaces the writer nor touches the slices again.
  if (index_writer_) return;
  index_writer_ = std::make_unique<IndexWriter>([this] {
    if (!update_index_file()) log_output(options_.log_functor, "Update index file failed.\n");
  });
  for (const auto& slice : slices_) slice->WriteThrough();
}

bool SliceManager::flush_all_slices() {
  bool all_written = true;
  // WriteOut is evaluated before all_written, so one failing slice does not keep later slices from
  // writing out.
  for (const auto& slice : slices_) all_written = slice->WriteOut() && all_written;
  return all_written;
}

bool SliceManager::update_index_file() {
  // The run, listeners and the IndexWriter's thread may all call this; the mutex keeps their
  // rewrites from interleaving.
  std::lock_guard<std::mutex> hold(index_mutex_);
  nlohmann::json slices = nlohmann::json::array();
  for (const auto& slice : slices_) {
    // Only capacity, the bytes already in the file, is recorded. Cached bytes are not, so a
    // resumed run fetches them again.
    slices.push_back({{"begin", slice->begin()},
                      {"capacity", slice->capacity()},
                      {"end", slice->end()},
                      {"index", slice->index()}});
  }
  const nlohmann::json record = {
      {"content_md5", content_md5_},
      {"file_size", file_size_},
      {"redirect_url", redirect_url_},
      {"slices", std::move(slices)},
      {"target_tmp_file_path", temporary_file_path_},
      {"update_time", UnixSecondsNow()},
      {"url", options_.url},
  };
  return WriteIndexFile(index_file_path_, record);
}

int64_t SliceManager::total_downloaded() const {
  int64_t total = 0;
  for (const auto& slice : slices_) total += slice->bytes_held();
  return total;
}

Result SliceManager::check_and_verify(bool with_digest) {
  // With hash_policy 0 a digest is compared whenever one is known; with 1 only for a resource
  // without a size; with any other value never. For example, policy 1 with a size of 1000 checks
  // the size alone.
  const bool policy_allows = options_.hash_policy == 0 || (options_.hash_policy == 1 && file_size_ == -1);
  const bool digest_given = !options_.hash_value.empty() || (!content_md5_.empty() && options_.content_md5_check);
  const bool compare = with_digest && policy_allows && digest_given;

  Result provisional = SUCCESSED;
  // With a size, the held bytes must equal it exactly: 999 of 1000 gives SLICE_DOWNLOAD_FAILED
  // before any digest. Without a size there is nothing to count against, so the best plain result
  // is NOT_CLEARLY_RESULT.
  if (file_size_ != -1) {
    const int64_t total = total_downloaded();
    if (total != file_size_) {
      log_output(options_.log_functor, "Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(total),
                 static_cast<long long>(file_size_));
      return SLICE_DOWNLOAD_FAILED;
    }
  } else {
    provisional = NOT_CLEARLY_RESULT;
  }
  if (!compare) return provisional;

  const bool own_digest = !options_.hash_value.empty();
  // A digest from hash_value is computed only through the open target's file. The Content-MD5 path
  // can fall back to the file's path.
  if (own_digest && !target_) return NOT_CLEARLY_RESULT;
  log_output(options_.log_functor, own_digest ? "Start calculate temp file hash.\n" : "Start calculate temp file md5.\n");
  std::string digest;
  Result computed;
  if (target_) {
    // The target's lock keeps its other users out while the digest reads the file.
    std::lock_guard<std::recursive_mutex> hold(target_->lock());
    computed =
        FileDigest(own_digest ? options_.hash_type : 0, target_->file(), temporary_file_path_, &options_, digest);
  } else {
    computed = FileDigest(0, nullptr, temporary_file_path_, &options_, digest);
  }
  if (computed != SUCCESSED) {
    log_output(options_.log_functor,
               own_digest ? "Calculate temp file hash failed.\n" : "Calculate temp file md5 failed.\n");
    return CALCULATE_HASH_FAILED;
  }
  log_output(options_.log_functor, own_digest ? "Temp file hash: %s.\n" : "Temp file md5: %s.\n", digest.c_str());
  // Case is ignored, so hex digests match in upper or lower case.
  if (platform::EqualsNoCase(digest, own_digest ? options_.hash_value : content_md5_)) {
    log_output(options_.log_functor, "Hash check passed.\n");
    return SUCCESSED;
  }
  log_output(options_.log_functor, "Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

Result SliceManager::finish(CURLM* multi) {
  log_output(options_.log_functor, "Start flushing cache to disk.\n");
  Result stopped = SUCCESSED;
  for (const auto& slice : slices_) {
    // Every slice is stopped even after a failure; the last failing code is the one returned.
    const Result result = slice->stop(multi);
    if (result != SUCCESSED) stopped = result;
  }
  // Ended here, so that no rewrite of its own can follow the index's deletion below.
  index_writer_.reset();
  // The index is rewritten whatever happened, so any files left behind by a failure below match
  // what the slices hold.
  if (!update_index_file()) log_output(options_.log_functor, "Flush index file failed.\n");
  if (stopped != SUCCESSED) return stopped;
  const Result checked = check_and_verify(true);
  if (checked != SUCCESSED) return checked;
  uint32_t error = 0;
  // Only a plan whose size and digest passed gets here. The index is deleted after the rename, so
  // a failed rename keeps both files for a later run.
  if (!target_ || !target_->rename(options_.target_file_path, &error)) {
    log_output(options_.log_functor, "Rename file failed, GLE: %u, %s => %s.\n", error, temporary_file_path_.c_str(),
               options_.target_file_path.c_str());
    return RENAME_TMP_FILE_FAILED;
  }
  if (platform::DeleteHostFile(index_file_path_) != 0) log_output(options_.log_functor, "Remove index file failed.\n");
  log_output(options_.log_functor, "Flush cache to disk successful.\n");
  return SUCCESSED;
}

void SliceManager::dump_status() {
  std::string table;
  for (const auto& slice : slices_) {
    table += "<" + std::to_string(slice->index()) + "> [" + std::to_string(slice->begin()) + "~" +
             std::to_string(slice->end());
    // Example row: <1> [0~10485759] (10485760), Disk: 4194304, Buffer: 65536. An open end prints
    // (*) instead of a length.
    table += slice->end() == -1 ? std::string("] (*), Disk: ")
                                : "] (" + std::to_string(slice->end() - slice->begin() + 1) + "), Disk: ";
    table += std::to_string(slice->capacity()) + ", Buffer: " + std::to_string(slice->disk_cache_used()) + "\r\n";
  }
  log_output(options_.log_functor, "%s", table.c_str());
}

}  // namespace shuttle
