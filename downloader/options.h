// The option block of a download. The facade owns it; every part of a run reads it in place through
// a reference and never copies it, so the caller changes options only while no run is in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "downloader/event.h"
#include "downloader/result.h"

namespace shuttle {

using ResultFunctor = std::function<void(Result result)>;
using ProgressFunctor = std::function<void(int64_t total, int64_t downloaded)>;
using SpeedFunctor = std::function<void(int64_t bytes_per_second)>;
using LogFunctor = std::function<void(const std::string& text)>;

struct Options {
  // An index whose redirect URL differs from the one just probed is not resumed.
  bool redirect_url_check = true;
  // An index whose Content-MD5 differs from the server's is not resumed, and without `hash_value`
  // the finished file's MD5 is compared with the server's Content-MD5.
  bool content_md5_check = false;
  // The file-information request is sent without a body.
  bool fetch_file_info_head_method = true;
  // The most slice transfers that run at once.
  int32_t thread_num = 1;
  // Bytes of write cache shared out among the transfers that are started.
  int32_t disk_cache_size = 20971520;
  // Total receive cap in bytes per second, shared out like the cache; -1: none.
  int32_t max_speed = -1;
  // Bytes per second below which a transfer counts as stalled; -1: no stall check.
  int32_t min_speed = -1;
  // Seconds a transfer may stay below `min_speed`.
  int32_t min_speed_duration = 0;
  // Seconds after which an index is too old to resume; negative: never.
  int32_t tmp_file_expired_time = -1;
  // Extra attempts of the file-information request after the first.
  int32_t fetch_file_info_retry_times = 1;
  // Connect time-out of the file-information request, in milliseconds.
  int32_t network_conn_timeout = 3000;
  // A failed slice is fetched again only while its failures are below this.
  int32_t slice_max_failed_times = 3;
  // 0 automatic, 1 fixed slice size, 2 fixed slice count.
  int32_t slice_policy = 0;
  // The slice size in bytes (policy 1) or the number of slices (policy 2).
  int64_t slice_policy_value = 0;
  // 0 compare a digest whenever an expected one is present, 1 only when the server gave no size,
  // anything else never.
  int32_t hash_policy = 0;
  // The digest of `hash_value`: 0 MD5, 1 CRC-32, 2 SHA-1, 3 SHA-256.
  int32_t hash_type = 0;
  // The expected digest of the whole file, hexadecimal, in either letter case.
  std::string hash_value;

  ResultFunctor result_functor;
  ProgressFunctor progress_functor;
  SpeedFunctor speed_functor;
  LogFunctor log_functor;  // empty: the downloader's texts are dropped

  // A run's stop signal: reset when a run begins, set when it ends and by a stop.
  Event stop_event{true};
  // The caller's own stop signal, when it gives one; set, it ends a run like a stop.
  Event* user_stop_event = nullptr;

  std::string url;
  // The host path of the file to produce; the facade maps the caller's Windows path to it once.
  std::string target_file_path;
  // Extra request headers, sent on every request of a run.
  std::map<std::string, std::string> http_headers;
  // libcurl's proxy text; empty: no proxy, whatever the environment says.
  std::string proxy;
  // What a stop does to a slice's unfinished data: 0 discard it for a transfer in progress or
  // failed, 1 only for a failed one, anything else write it out.
  int32_t unfinished_slice_policy = 0;
  // The most bytes the resource may have (what the caller knows of it); -1: no limit. A larger size
  // from the server counts as a failed file-information request, before anything is reserved on
  // disk, and an open-ended transfer takes no byte beyond it.
  int64_t max_file_size = -1;
  // PEM certificates a TLS server must chain to instead of the machine's trusted certificates;
  // empty: the machine's, parsed once for the process and shared by its handles. Peers are always
  // verified.
  std::string trusted_certificates;
};

// The run's stop event, or the caller's, is set.
bool StopRequested(const Options& options);

}  // namespace shuttle
