// Packs a package of one incompressible file into a 7z archive, extracts it back through the archive
// library, and reports the time of each and the process's peak memory, which must stay far below
// the package's size: packages are streamed, never read whole.
//
//   bench_archive [SIZE_MIB]     (default 512)
//
// Exit status: 0 when the extracted file matches and the peak resident memory stays under 64 MiB,
// 1 when a step fails or the file differs, 2 when the memory goal is missed.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/archive/archive_library.h"
#include "platform/archive/archive_writer.h"
#include "platform/core/machine_root.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMemoryGoalMiB = 64;

bool MakeFile(const fs::path& path, uint64_t size) {
  std::vector<char> chunk(1 << 20);
  uint64_t seed = 88172645463325252ull;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t written = 0; written < size && out; written += chunk.size()) {
    for (size_t i = 0; i + 8 <= chunk.size(); i += 8) {
      seed ^= seed << 13;
      seed ^= seed >> 7;
      seed ^= seed << 17;
      std::copy_n(reinterpret_cast<const char*>(&seed), 8, chunk.data() + i);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - written)));
  }
  return static_cast<bool>(out.flush());
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::vector<char> block_a(1 << 20);
  std::vector<char> block_b(1 << 20);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() || !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  return !in_a && !in_b;
}

uint64_t PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) / 1024;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  char pattern[] = "/tmp/bench-archive-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  setenv("TESSARO_SYSROOT", root.c_str(), 1);
  int status = 1;
  if (!platform::InitMachineRoot(root)) return 1;
  fs::create_directories(root / "tree");
  fs::create_directories(root / "drives" / "C");
  std::ofstream(root / "drives" / "C" / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;
  if (MakeFile(root / "tree" / "payload.bin", size_mib << 20)) {
    auto start = std::chrono::steady_clock::now();
    const platform::Result<> packed = platform::PackFolder7z(root / "tree", root / "drives" / "C" / "pkg.7z");
    const double pack_s = SecondsSince(start);
    const uint64_t pack_peak = PeakResidentMiB();
    start = std::chrono::steady_clock::now();
    platform::Result<platform::ArchiveLibrary> library = platform::ArchiveLibrary::Load(u"C:\\7za.dll");
    const platform::Result<> extracted =
        library.ok() ? library.value().Extract7z(u"C:\\pkg.7z", u"C:\\out") : library.status();
    const double extract_s = SecondsSince(start);
    const uint64_t peak = PeakResidentMiB();
    const bool same = packed.ok() && extracted.ok() && SameContent(root / "tree" / "payload.bin", root / "drives" / "C" / "out" / "payload.bin");
    std::printf("package %llu MiB: pack %.2f s (%.0f MiB/s, peak %llu MiB), extract %.2f s (%.0f MiB/s, peak %llu MiB), %s\n",
                static_cast<unsigned long long>(size_mib), pack_s, static_cast<double>(size_mib) / pack_s,
                static_cast<unsigned long long>(pack_peak), extract_s, static_cast<double>(size_mib) / extract_s,
                static_cast<unsigned long long>(peak), same ? "content matches" : "FAILED");
    if (!packed.ok()) std::printf("pack: %s\n", packed.Text().c_str());
    if (!extracted.ok()) std::printf("extract: %s\n", extracted.Text().c_str());
    status = !same ? 1 : peak < kMemoryGoalMiB ? 0 : 2;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
