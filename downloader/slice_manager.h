// One run's plan of a download: its slices, the temporary file they fill (the target's path and
// ".shuttle") and the index file that records the plan for a later run (the target's path and
// ".segindex"). A run makes one manager once it knows the resource's size, lets it judge an existing
// index or plan afresh, has it write caches and the index every ten seconds (the index also each
// time a slice's bytes reach the file), and at the end has it
// finish: write every slice out, check size and digest, move the temporary file into place and
// delete the index. The speed and progress threads read its byte total.
//
// Everything runs on the run's thread except total_downloaded(), which any thread may call.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "downloader/index_writer.h"
#include "downloader/options.h"
#include "downloader/slice.h"
#include "downloader/target_file.h"

namespace shuttle {

class SliceManager {
 public:
  // `options.target_file_path` is set; `redirect_url` is what the file-information request found
  // (slices fetch it instead of the URL when it is not empty).
  SliceManager(Options& options, std::string redirect_url);
  virtual ~SliceManager() = default;
  SliceManager(const SliceManager&) = delete;
  SliceManager& operator=(const SliceManager&) = delete;

  // Judges the index file against the probed size and Content-MD5; on SUCCESSED its plan, with the
  // bytes it records, is this manager's. Any other code says why the index is not usable (it is
  // then left alone and nothing of it is taken over).
  Result load_exist_slice(int64_t file_size, const std::string& content_md5);
  // A fresh plan: the temporary file made at full length, slices cut as the options say.
  // CREATE_TARGET_FILE_FAILED when the file cannot be made.
  Result make_slices(int64_t file_size, const std::string& content_md5, bool accept_ranges);
  // For a run: from here on the slices write received bytes straight to the file, and the index
  // follows their writes from a thread of its own (Slice, IndexWriter).
  void WriteThrough();
  // Every slice's cache to the file; false when some write fell short.
  bool flush_all_slices();
  // Rewrites the index file; false when it cannot be written. Any thread.
  bool update_index_file();
  // Bytes held by all slices, on disk and cached.
  int64_t total_downloaded() const;
  // SUCCESSED when the slices hold the whole file (NOT_CLEARLY_RESULT without a size), checked by
  // digest too when `with_digest` and the options ask for one: SLICE_DOWNLOAD_FAILED,
  // HASH_VERIFY_NOT_PASS, CALCULATE_HASH_FAILED otherwise.
  Result check_and_verify(bool with_digest);
  // Stops every slice (off `multi` when given), rewrites the index, checks size and digest, moves the
  // temporary file onto the target and deletes the index. On failure both files stay for a later
  // run. The digest is checked whenever one is asked for, also for a plan that held every byte
  // already when its run began: those may be the very bytes a digest refused before.
  Result finish(CURLM* multi);
  // Logs the slice table.
  void dump_status();

  const std::string& index_file_path() const { return index_file_path_; }
  const std::string& temporary_file_path() const { return temporary_file_path_; }
  Options& options() { return options_; }
  const std::vector<std::shared_ptr<Slice>>& slices() const { return slices_; }
  int64_t file_size() const { return file_size_; }
  const std::string& content_md5() const { return content_md5_; }
  const std::string& redirect_url() const { return redirect_url_; }

 private:
  Result JudgeIndex(nlohmann::json& record, int64_t file_size, const std::string& content_md5);
  // Has each slice rewrite the index whenever its bytes reach the file.
  void RecordWrites(const std::vector<std::shared_ptr<Slice>>& slices);
  const std::string& source_url() const { return redirect_url_.empty() ? options_.url : redirect_url_; }

  Options& options_;
  const std::string redirect_url_;
  const std::string index_file_path_;
  const std::string temporary_file_path_;
  int64_t file_size_ = 0;
  std::string content_md5_;
  std::vector<std::shared_ptr<Slice>> slices_;
  std::shared_ptr<TargetFile> target_;
  std::mutex index_mutex_;  // one rewrite of the index at a time
  // Declared last: it ends, with its last rewrite, while the slices still exist.
  std::unique_ptr<IndexWriter> index_writer_;
};

}  // namespace shuttle
