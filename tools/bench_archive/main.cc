// Packs packages into 7z archives, extracts them back through the archive library, and reports the
// time of each and the extraction's peak memory, which must stay far below the package's size:
// packages are streamed, never read whole. Two packages:
// - one incompressible file, Deflate (the worst case for throughput);
// - mixed content, LZMA2, as installs really carry it: executables and libraries, text resources,
//   and files that are compressed already (pictures, sound, nested archives).
//
//   bench_archive [SIZE_MIB [MIXED_MIB]]     (defaults 512 and 133)
//
// Each step runs in a process of its own, so each peak is its own. Exit status: 0 when every
// extracted file matches and each extraction's peak resident memory stays under 64 MiB, 1 when a
// step fails or a file differs, 2 when the memory goal is missed.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/archive/archive_library.h"
#include "platform/archive/archive_writer.h"
#include "platform/core/machine_root.h"
#include "tools/bench_support/machine_root.h"

namespace fs = std::filesystem;

namespace {

// An extraction peak below this many MiB gives exit status 0. A peak at or above it gives 2.
constexpr uint64_t kMemoryGoalMiB = 64;
constexpr uint64_t kMiB = 1 << 20;

// A seeded generator, so each run builds the same trees from the same seeds.
class Random {
 public:
  // seed | 1 keeps the state non-zero. With these shifts and xors, a zero state would stay zero
  // for ever.
  explicit Random(uint64_t seed) : state_(seed | 1) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_;
};

bool WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// Fills the string 8 bytes per draw. When size is not a multiple of 8, the last size % 8 bytes
// stay zero: size 13 gives 8 random bytes, then 5 zeros.
std::string Incompressible(uint64_t size, Random& random) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = random.Next();
    std::copy_n(reinterpret_cast<const char*>(&word), 8, bytes.data() + i);
  }
  return bytes;
}

// Machine code's look: short sequences from a small vocabulary with varying operands, zero-padded
// sections, and tables of names.
std::string BinaryLike(uint64_t size, Random& random) {
  // 512 short words of 4 to 15 bytes each (4 + Next() % 12). Repeating them gives the compressor
  // matches to find.
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 512; ++i) vocabulary.push_back(Incompressible(4 + random.Next() % 12, random));
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const uint64_t pick = random.Next();
    // One pick in 97 appends a run of 512 to 4607 zeros. One in 89 of the remaining picks appends
    // a symbol-like name with a number and a terminating zero. Every other pick appends a
    // vocabulary word and then 2 to 4 bytes of the operand's storage.
    if (pick % 97 == 0) {
      bytes.append(512 + pick % 4096, '\0');
    } else if (pick % 89 == 0) {
      bytes += "?Get" + std::to_string(pick % 5000) + "@CInstallTask@@QEAAXPEBD@Z";
      bytes += '\0';
    } else {
      bytes += vocabulary[pick % vocabulary.size()];
      const uint32_t operand = static_cast<uint32_t>(random.Next() % 65536);
      bytes.append(reinterpret_cast<const char*>(&operand), 2 + pick % 3);
    }
  }
  // The last append can overshoot, so the result is trimmed to exactly size. TextLike does the
  // same.
  bytes.resize(size);
  return bytes;
}

// Resource text: XML-ish lines of words.
std::string TextLike(uint64_t size, Random& random) {
  static const char* const kWords[] = {"install", "window", "button", "name", "value", "visible", "true", "false",
                                       "text", "Tessaro", "version", "component", "width", "height", "font",
                                       "color", "#FF2D2D2D", "padding", "layout", "image", "hover", "pushed"};
  std::string text;
  text.reserve(size + 128);
  while (text.size() < size) {
    text += "<Control name=\"";
    // Each name joins 1 to 3 words. 22 is the length of kWords and must change along with it.
    for (int i = 0, n = 1 + static_cast<int>(random.Next() % 3); i < n; ++i) text += kWords[random.Next() % 22];
    text += "\" " + std::string(kWords[random.Next() % 22]) + "=\"" + std::to_string(random.Next() % 1000) + "\"/>\n";
  }
  text.resize(size);
  return text;
}

// About what an install carries: 45% executables and libraries, 15% text, 40% compressed media.
bool MakeMixedTree(const fs::path& tree, uint64_t size) {
  // With a fixed seed, the mixed tree is identical on every run for a given size.
  Random random(0x7e55a20);
  uint64_t made = 0;
  for (int n = 0; made < size; ++n) {
    // kind 0 to 8 (9 of 20, 45%) makes a binary, 9 to 11 (15%) makes text, and 12 to 19 (40%)
    // makes media.
    const uint64_t kind = random.Next() % 20;
    // A draw lies between 64 KiB and just under 12 MiB + 64 KiB. It is cut to what is left of
    // size, so the files add up to exactly size.
    uint64_t file_size = std::min<uint64_t>(size - made, (64 << 10) + random.Next() % (12 * kMiB));
    std::string name;
    std::string bytes;
    if (kind < 9) {
      name = "bin/module" + std::to_string(n) + (kind % 2 ? ".dll" : ".exe");
      bytes = BinaryLike(file_size, random);
    } else if (kind < 12) {
      // Text files are capped at 2 MiB after the draw. made then adds the capped size, so the
      // total stays exact.
      file_size = std::min<uint64_t>(file_size, 2 * kMiB);
      name = "resources/skin" + std::to_string(n) + (kind % 2 ? ".xml" : ".json");
      bytes = TextLike(file_size, random);
    } else {
      // The extension depends only on kind % 3. The content is random bytes in every case.
      name = "media/asset" + std::to_string(n) + (kind % 3 == 0 ? ".png" : kind % 3 == 1 ? ".ogg" : ".7z");
      bytes = Incompressible(file_size, random);
    }
    // The counter n in every name keeps names unique even when kind repeats.
    if (!WriteFile(tree / name, bytes)) return false;
    made += file_size;
  }
  return true;
}

// Writes one 1 MiB block at a time, so memory stays near 1 MiB whatever size is. The final block
// is cut to the bytes that remain: 2.5 MiB is written as 1, 1 and 0.5 MiB. The loop stops early if
// the stream fails.
bool MakeIncompressibleTree(const fs::path& tree, uint64_t size) {
  Random random(88172645463325252ull);
  std::vector<char> chunk(kMiB);
  fs::create_directories(tree);
  std::ofstream out(tree / "payload.bin", std::ios::binary | std::ios::trunc);
  for (uint64_t written = 0; written < size && out; written += chunk.size()) {
    const std::string block = Incompressible(chunk.size(), random);
    out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - written)));
  }
  return static_cast<bool>(out.flush());
}

platform::Result<> PackLzma2(const fs::path& tree, const fs::path& file) {
  auto writer = platform::SevenZipWriter::Create(file, platform::SevenZipMethod::kLzma2);
  if (!writer.ok()) return writer.status();
  std::vector<fs::path> files;
  // Only regular files are listed; folders follow from each file's relative name.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Sorting makes the archive's file order independent of directory iteration order. Names are
  // stored relative to the tree with forward slashes.
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    platform::Result<> added = writer.value()->AddFile(path.lexically_relative(tree).generic_string(), path);
    if (!added.ok()) return added;
  }
  return writer.value()->Close();
}

// Compares the files in 1 MiB blocks. A differing block or a differing read length returns false
// at once. When the copy is missing, only its stream is false, so the result is false.
bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  std::vector<char> block_a(kMiB);
  std::vector<char> block_b(kMiB);
  while (in_a && in_b) {
    in_a.read(block_a.data(), static_cast<std::streamsize>(block_a.size()));
    in_b.read(block_b.data(), static_cast<std::streamsize>(block_b.size()));
    if (in_a.gcount() != in_b.gcount() || !std::equal(block_a.begin(), block_a.begin() + in_a.gcount(), block_b.begin())) {
      return false;
    }
  }
  // After the final short read, both streams have failbit set. The result is true only when both
  // ended on the same read.
  return !in_a && !in_b;
}

// Every regular file under a must have an identical file at the same relative path under b. b must
// also hold exactly as many regular files as a. Directories are not counted.
bool SameTree(const fs::path& a, const fs::path& b) {
  uint64_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(a)) {
    if (!entry.is_regular_file()) continue;
    ++count;
    if (!SameContent(entry.path(), b / entry.path().lexically_relative(a))) return false;
  }
  uint64_t extracted = 0;
  for (const auto& entry : fs::recursive_directory_iterator(b)) extracted += entry.is_regular_file() ? 1 : 0;
  return count == extracted;
}

// The division treats ru_maxrss as KiB, as Linux reports it, and rounds down to whole MiB.
// RUSAGE_SELF in a forked child measures only that child, which is why InChild exists.
uint64_t PeakResidentMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) / 1024;
}

// Runs `step` in a child process: its wall time, and its peak memory alone. Exit status 1 when it failed.
struct StepFigures {
  bool ok = false;
  double seconds = 0;
  uint64_t peak_mib = 0;
};

// The child runs step, writes its own peak to the pipe and leaves through _exit, so the parent's
// stdio buffers and destructors are not run a second time. The parent reads the peak, reaps the
// child, and reports the time from just before fork to the reap.
StepFigures InChild(const std::function<bool()>& step) {
  int pipe_fds[2];
  // A failed pipe gives default figures: ok is false and both time and peak are zero.
  if (pipe(pipe_fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const bool ok = step();
    const uint64_t peak = PeakResidentMiB();
    (void)!write(pipe_fds[1], &peak, sizeof peak);
    _exit(ok ? 0 : 1);
  }
  // The parent closes its write end so that, when a child exits without writing, the read sees end
  // of file instead of blocking.
  close(pipe_fds[1]);
  StepFigures figures;
  // A failed fork, or a short read, leaves the peak at 0.
  if (pid < 0 || read(pipe_fds[0], &figures.peak_mib, sizeof figures.peak_mib) != sizeof figures.peak_mib) figures.peak_mib = 0;
  close(pipe_fds[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // ok needs a real child that exited normally with status 0. A child killed by a signal counts as
  // failed.
  figures.ok = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

uint64_t TreeBytes(const fs::path& tree) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) bytes += entry.is_regular_file() ? entry.file_size() : 0;
  return bytes;
}

// 0 matched within the memory goal, 1 failed or differs, 2 over the goal.
int RunCase(const fs::path& root, const std::string& name, const std::string& label,
            const std::function<bool(const fs::path&)>& make_tree,
            const std::function<platform::Result<>(const fs::path&, const fs::path&)>& pack) {
  // The archive sits in the C drive folder, so the extractor, which takes machine paths, finds it
  // as C:\<name>.7z and extracts to C:\out-<name>. SameTree reaches that output folder through the
  // host path.
  const fs::path tree = root / ("tree-" + name);
  const fs::path archive = root / "drives" / "C" / (name + ".7z");
  // A failed tree build returns 1 before any child runs.
  if (!make_tree(tree)) return 1;
  // Size of the tree actually written. It is the numerator of both throughput figures.
  const double mib = static_cast<double>(TreeBytes(tree)) / kMiB;
  const StepFigures packed = InChild([&] {
    const platform::Result<> result = pack(tree, archive);
    if (!result.ok()) std::printf("pack: %s\n", result.Text().c_str());
    return result.ok();
  });
  const StepFigures extracted = InChild([&] {
    // The library is loaded inside the child, so its memory counts towards the extraction's peak.
    platform::Result<platform::ArchiveLibrary> library = platform::ArchiveLibrary::Load(u"C:\\7za.dll");
    // The name is widened one char at a time into UTF-16, which holds for the ASCII names used
    // here.
    const std::u16string target = u"C:\\out-" + std::u16string(name.begin(), name.end());
    const platform::Result<> result = library.ok()
                                          ? library.value().Extract7z(u"C:\\" + std::u16string(name.begin(), name.end()) + u".7z", target)
                                          : library.status();
    if (!result.ok()) std::printf("extract: %s\n", result.Text().c_str());
    return result.ok();
  });
  // The trees are compared only when both steps succeeded.
  const bool same = packed.ok && extracted.ok && SameTree(tree, root / "drives" / "C" / ("out-" + name));
  std::error_code ec;
  // The error_code form keeps a missing archive from throwing. The cleanup below uses the same
  // form and ignores its errors.
  const double archive_mib = static_cast<double>(fs::file_size(archive, ec)) / kMiB;
  std::printf("%s, %.0f MiB (archive %.0f MiB): pack %.2f s (%.1f MiB/s, peak %llu MiB), extract %.2f s (%.0f MiB/s, "
              "peak %llu MiB), %s\n",
              label.c_str(), mib, archive_mib, packed.seconds, mib / packed.seconds,
              static_cast<unsigned long long>(packed.peak_mib), extracted.seconds, mib / extracted.seconds,
              static_cast<unsigned long long>(extracted.peak_mib), same ? "content matches" : "FAILED");
  std::fflush(stdout);
  fs::remove_all(tree, ec);
  fs::remove_all(root / "drives" / "C" / ("out-" + name), ec);
  fs::remove(archive, ec);
  // Content comes before memory: 1 when anything failed or differs, otherwise 0 under the memory
  // goal and 2 at or over it.
  return !same ? 1 : extracted.peak_mib < kMemoryGoalMiB ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0.
  const uint64_t size_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const uint64_t mixed_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 133;
  // mkdtemp replaces the trailing X's in place, so pattern becomes the path of the new folder.
  char pattern[] = "/tmp/bench-archive-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  // The root's path is put in the environment before InitMachineRoot, and every forked step
  // inherits it.
  setenv("TESSARO_SYSROOT", root.c_str(), 1);
  if (!platform::InitMachineRoot(root)) return 1;
  fs::create_directories(root / "drives" / "C");
  // The library image is written as the file that Load later opens through its C: machine path.
  std::ofstream(root / "drives" / "C" / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;

  const int incompressible = RunCase(
      root, "deflate", "one incompressible file, Deflate",
      [size_mib](const fs::path& tree) { return MakeIncompressibleTree(tree, size_mib * kMiB); },
      [](const fs::path& tree, const fs::path& file) { return platform::PackFolder7z(tree, file); });
  const int mixed = RunCase(
      root, "lzma2", "mixed content, LZMA2",
      [mixed_mib](const fs::path& tree) { return MakeMixedTree(tree, mixed_mib * kMiB); }, PackLzma2);
  bench::RemoveMachineRoot(root);
  // A 1 from either case wins. Otherwise the larger of the two values, 0 or 2, is returned.
  if (incompressible == 1 || mixed == 1) return 1;
  return std::max(incompressible, mixed);
}
