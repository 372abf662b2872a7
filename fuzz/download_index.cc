// The downloader's index file as a later run finds it beside its target, judged against the size
// the server gives; an index that is taken is then finished like a run's. Whatever the index says,
// nothing but the target and its two files may be opened, written or moved.
//
// Input: the probed size (two bytes, little-endian), then the index file's bytes, where "@shuttle@"
// stands for the temporary file's path (which lies in a folder made for the run).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "downloader/options.h"
#include "downloader/slice_manager.h"
#include "fuzz/support/machine_root.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUrl[] = "https://packages.invalid/Application.7z";
constexpr char kPlaceholder[] = "@shuttle@";

void WriteFile(const fs::path& file, const void* bytes, size_t size) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(bytes, 1, size, out);
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  static const fs::path folder = [] {
    fs::path made = fuzz::MachineRoot() / "downloads";
    fs::create_directories(made);
    return made;
  }();
  const fs::path target = folder / "Application.7z";
  const fs::path temporary = folder / "Application.7z.shuttle";
  const fs::path index = folder / "Application.7z.segindex";
  const int64_t probed = data[0] | data[1] << 8;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at + 1)) {
    text.replace(at, std::strlen(kPlaceholder), temporary.string());
  }
  WriteFile(index, text.data(), text.size());
  WriteFile(temporary, "", 0);
  fs::resize_file(temporary, static_cast<uintmax_t>(probed));

  shuttle::Options options;
  options.url = kUrl;
  options.target_file_path = target.string();
  shuttle::SliceManager manager(options, std::string());
  if (manager.load_exist_slice(probed, std::string()) == shuttle::SUCCESSED) {
    (void)manager.total_downloaded();
    manager.dump_status();
    (void)manager.finish(nullptr);
  }

  const std::set<fs::path> allowed{target, temporary, index};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!allowed.count(entry.path())) {
      std::fprintf(stderr, "the index made %s\n", entry.path().c_str());
      std::abort();
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.parent_path().parent_path())) {
    if (entry.path() != folder.parent_path()) {
      std::fprintf(stderr, "the index made %s beside the machine root\n", entry.path().c_str());
      std::abort();
    }
  }
  for (const fs::path& file : allowed) fs::remove(file);
  return 0;
}
