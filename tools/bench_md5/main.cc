// Times FileMd5Hex against coreutils md5sum on the same file (warm cache, best of three each) and
// checks that both give the same digest.
//
//   bench_md5 [FILE]
//
// Without FILE, a 1 GiB file of pseudo-random bytes is made in a temporary folder and removed after.
// Exit status: 0 when the digests agree and FileMd5Hex reaches 0.9x md5sum's speed, 1 when the
// digests differ or a step fails, 2 when the digests agree but the speed goal is missed.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/md5.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/wide_text.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kDefaultSize = uint64_t{1} << 30;
constexpr double kGoal = 0.9;

bool MakeFile(const fs::path& path, uint64_t size) {
  std::vector<char> chunk(1 << 20);
  uint32_t seed = 12345;
  for (char& c : chunk) {
    seed = seed * 1664525 + 1013904223;
    c = static_cast<char>(seed >> 24);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t written = 0; written < size && out; written += chunk.size()) {
    // Make each megabyte differ so that no two blocks of the file are alike.
    std::copy_n(reinterpret_cast<const char*>(&written), sizeof written, chunk.data());
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - written)));
  }
  return static_cast<bool>(out.flush());
}

std::string RunMd5sum(const fs::path& path) {
  std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  std::string digest = fgets(line, sizeof line, pipe) ? std::string(line, strnlen(line, 32)) : "";
  if (::pclose(pipe) != 0) return {};
  std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
  return digest;
}

// Best of three runs in seconds; `result` keeps the last run's digest.
double BestOfThree(const std::function<std::string()>& run, std::string* result) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    *result = run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// A throw-away machine root whose drive B: is the file's folder.
bool MapFolderAsDriveB(const fs::path& root, const fs::path& folder) {
  ::setenv("TESSARO_SYSROOT", root.c_str(), 1);
  if (!platform::InitMachineRoot(root)) return false;
  nlohmann::json machine = platform::MachineJson();
  machine["drives"]["B"] = {{"path", fs::absolute(folder).string()}, {"file_system", "NTFS"}, {"type", "fixed"}};
  return platform::WriteMachineJson(machine);
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "bench-md5-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  fs::path file;
  if (argc > 1) {
    file = fs::absolute(argv[1]);
  } else {
    file = work / "data.bin";
    printf("making a %llu-byte file in %s\n", static_cast<unsigned long long>(kDefaultSize), work.c_str());
    if (!MakeFile(file, kDefaultSize)) {
      fprintf(stderr, "cannot write %s\n", file.c_str());
      fs::remove_all(work);
      return 1;
    }
  }
  std::error_code ec;
  const uint64_t size = fs::file_size(file, ec);
  if (ec || !MapFolderAsDriveB(work / "root", file.parent_path())) {
    fprintf(stderr, "cannot prepare %s\n", file.c_str());
    fs::remove_all(work);
    return 1;
  }
  const platform::WString windows_path = u"B:\\" + platform::Utf8ToUtf16(file.filename().string());

  RunMd5sum(file);  // warms the page cache
  std::string ours, theirs;
  double ours_s = BestOfThree([&] { return base::FileMd5Hex(windows_path); }, &ours);
  double theirs_s = BestOfThree([&] { return RunMd5sum(file); }, &theirs);
  fs::remove_all(work);

  const double mb = static_cast<double>(size) / 1e6;
  printf("file        %s (%llu bytes)\n", file.c_str(), static_cast<unsigned long long>(size));
  printf("FileMd5Hex  %s  %.3f s  %.1f MB/s\n", ours.c_str(), ours_s, mb / ours_s);
  printf("md5sum      %s  %.3f s  %.1f MB/s\n", theirs.c_str(), theirs_s, mb / theirs_s);
  const double ratio = theirs_s / ours_s;
  printf("ratio       %.3fx md5sum's speed (goal %.1fx)\n", ratio, kGoal);
  if (theirs.empty() || ours != theirs) {
    fprintf(stderr, "digests differ\n");
    return 1;
  }
  return ratio >= kGoal ? 0 : 2;
}
