/*
 * Runs the downloader's slice machinery one step per command against a described download. Each
 * download command first calls Describe for its flags, option block and Download. Judge, Feed and
 * Finish then go through JudgeIndex and work only on the manager it hands back, while Plan makes a
 * fresh plan. Every command ends in Report, so its last printed line and its return value carry
 * the same code.
 */
#include "tools/shuttle/commands.h"

#include <curl/curl.h>

#include <cstdio>
#include <map>
#include <memory>

#include "downloader/file_digest.h"
#include "downloader/slice_manager.h"
#include "platform/files/host_file.h"
#include "tools/shuttle/flags.h"

namespace shuttle_tool {
namespace {

// Prints the code with its name and returns that same code, so the exit status and the last
// printed line agree.
int Report(shuttle::Result result) {
  std::printf("result %d %s\n", static_cast<int>(result), shuttle::ResultName(result));
  return static_cast<int>(result);
}

// An option block as a run would have it: its stop event reset, the log on standard error.
void PrepareOptions(shuttle::Options& options) {
  options.stop_event.reset();
  options.log_functor = [](const std::string& text) { std::fputs(text.c_str(), stderr); };
}

void PrintSlices(const shuttle::SliceManager& manager) {
  for (const auto& slice : manager.slices()) {
    std::printf("slice %d %lld %lld capacity %lld\n", slice->index(), static_cast<long long>(slice->begin()),
                static_cast<long long>(slice->end()), static_cast<long long>(slice->capacity()));
  }
}

// The manager of an accepted index, or the code that refused it.
struct Judged {
  std::shared_ptr<shuttle::SliceManager> manager;
  shuttle::Result result;
};
// A manager is handed back only when load_exist_slice answers SUCCESSED. Any other answer comes
// with a null manager, so callers test the manager rather than the code.
Judged JudgeIndex(shuttle::Options& options, const Download& download) {
  auto manager = std::make_shared<shuttle::SliceManager>(options, download.redirect_url);
  const shuttle::Result result = manager->load_exist_slice(download.size, download.content_md5);
  return {result == shuttle::SUCCESSED ? manager : nullptr, result};
}

// What every download command reads first. The option block cannot move, so it comes on the heap.
struct Described {
  shuttle::Options options;
  Download download;
  Flags flags;
};
// Extra switches join the shared ones so that Plan's --no-ranges, for example, takes no value
// instead of swallowing the next argument. Null comes back after Parse or ReadDownload has already
// printed why.
std::unique_ptr<Described> Describe(const Args& args, const std::vector<std::string>& extra_switches) {
  std::vector<std::string> switches = kDownloadSwitches;
  switches.insert(switches.end(), extra_switches.begin(), extra_switches.end());
  std::optional<Flags> flags = Flags::Parse(args, switches);
  if (!flags) return nullptr;
  auto described = std::make_unique<Described>();
  described->flags = std::move(*flags);
  PrepareOptions(described->options);
  if (!ReadDownload(described->flags, described->options, described->download)) return nullptr;
  return described;
}

const std::map<std::string, shuttle::SliceStatus> kStatuses = {
    {"idle", shuttle::SLICE_IDLE},           {"downloading", shuttle::SLICE_DOWNLOADING},
    {"failed", shuttle::SLICE_FAILED},       {"completed", shuttle::SLICE_COMPLETED},
    {"ended", shuttle::SLICE_ENDED},
};

}  // namespace

int Hash(const Args& args) {
  // --stopped sets the stop event after PrepareOptions, because PrepareOptions resets it. An
  // absent --type counts as md5, and an unknown name fails the count test before types.at could
  // throw.
  auto flags = Flags::Parse(args, {"--stopped"});
  const std::map<std::string, int32_t> types = {{"md5", 0}, {"crc32", 1}, {"sha1", 2}, {"sha256", 3}};
  if (!flags || flags->positional().size() != 1 || !types.count(flags->Text("--type", "md5"))) {
    std::fprintf(stderr, "usage: tessaro-shuttle hash [--type md5|crc32|sha1|sha256] [--stopped] FILE\n");
    return kUsageError;
  }
  shuttle::Options options;
  PrepareOptions(options);
  if (flags->Has("--stopped")) options.stop_event.set();
  std::string digest;
  const shuttle::Result result =
      shuttle::FileDigest(types.at(flags->Text("--type", "md5")), nullptr, flags->positional()[0], &options, digest);
  if (result == shuttle::SUCCESSED) std::printf("%s\n", digest.c_str());
  return Report(result);
}

int Plan(const Args& args) {
  auto d = Describe(args, {"--no-ranges"});
  if (!d) return kUsageError;
  shuttle::SliceManager manager(d->options, d->download.redirect_url);
  const shuttle::Result result =
      manager.make_slices(d->download.size, d->download.content_md5, !d->flags.Has("--no-ranges"));
  // The index is written only for a plan that was made. A failed write is reported on standard
  // error but leaves make_slices' code as the result.
  if (result == shuttle::SUCCESSED) {
    PrintSlices(manager);
    if (!manager.update_index_file()) std::fprintf(stderr, "tessaro-shuttle: the index could not be written\n");
  }
  return Report(result);
}

int Judge(const Args& args) {
  auto d = Describe(args, {});
  if (!d) return kUsageError;
  Judged judged = JudgeIndex(d->options, d->download);
  if (judged.manager) {
    PrintSlices(*judged.manager);
    std::printf("held %lld\n", static_cast<long long>(judged.manager->total_downloaded()));
  }
  return Report(judged.result);
}

int Feed(const Args& args) {
  auto d = Describe(args, {});
  if (!d) return kUsageError;
  // Number returns its fallback when a flag is absent and none only for a bad value, so the test
  // below catches bad values, not absent ones. An absent --slice stays -1 and goes on to the slice
  // search, and --cache 0 passes. An absent --blocks reads as an empty list.
  const auto slice_number = d->flags.Number("--slice", -1);
  const auto cache = d->flags.Number("--cache", 0);
  const auto blocks = d->flags.Numbers("--blocks");
  const std::string stop_as = d->flags.Text("--stop-as", "downloading");
  auto source = platform::HostFile::Open(d->flags.Text("--from"), platform::HostFileMode::kRead);
  if (!slice_number || !cache || !blocks || !kStatuses.count(stop_as) || !source.ok()) {
    std::fprintf(stderr,
                 "usage: tessaro-shuttle feed DOWNLOAD --slice N --from FILE --blocks N,N,... [--cache BYTES]\n"
                 "       [--stop-as idle|downloading|failed|completed|ended]\n");
    return kUsageError;
  }
  Judged judged = JudgeIndex(d->options, d->download);
  if (!judged.manager) return Report(judged.result);
  std::shared_ptr<shuttle::Slice> slice;
  for (const auto& candidate : judged.manager->slices()) {
    if (candidate->index() == *slice_number) slice = candidate;
  }
  if (!slice) {
    std::fprintf(stderr, "tessaro-shuttle: the plan has no slice %lld\n", static_cast<long long>(*slice_number));
    return kUsageError;
  }
  // The transfer is made and joins a multi handle that is never driven: the blocks come from the file.
  CURLM* multi = curl_multi_init();
  shuttle::Result result = slice->start(multi, *cache, -1);
  if (result == shuttle::SUCCESSED) {
    std::string block;
    for (int64_t count : *blocks) {
      block.resize(static_cast<size_t>(count));
      // Each block is read from FILE at the offset the slice has filled up to, so FILE stands for
      // the whole download. For example, a slice that begins at 1000 and holds 200 bytes reads a
      // 512-byte block from 1200 to 1711. A short read counts as refused, and Receive is not
      // called.
      const int64_t read = (*source)->ReadAt(slice->begin() + slice->bytes_held(), block.data(), count);
      const bool taken = read == count && slice->Receive(block.data(), count);
      std::printf("block %lld %s capacity %lld cached %lld\n", static_cast<long long>(count),
                  taken ? "taken" : "refused", static_cast<long long>(slice->capacity()),
                  static_cast<long long>(slice->disk_cache_used()));
    }
    // The status is set before stop so that the stop acts on it. The index is then written
    // whatever stop returned, and stop's code is the one reported.
    slice->set_status(kStatuses.at(stop_as));
    result = slice->stop(multi);
    std::printf("stopped capacity %lld\n", static_cast<long long>(slice->capacity()));
    if (!judged.manager->update_index_file()) std::fprintf(stderr, "tessaro-shuttle: the index could not be written\n");
  }
  // Also reached after a refused start, so the handle is released on both paths.
  curl_multi_cleanup(multi);
  return Report(result);
}

int Finish(const Args& args) {
  auto d = Describe(args, {});
  if (!d) return kUsageError;
  Judged judged = JudgeIndex(d->options, d->download);
  if (!judged.manager) return Report(judged.result);
  return Report(judged.manager->finish(nullptr));
}

}  // namespace shuttle_tool
