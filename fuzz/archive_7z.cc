// A component package as the install stage extracts it: any bytes at the package's path, extracted
// through the archive library into a fresh folder. Whatever the archive holds, nothing may appear
// outside that folder, and nothing in it may be a link, a special file, set-id or writable by others.
//
// Input: one byte choosing the form, then either the archive's bytes (0), or entries that our own
// archive writer packs first (1: kinds, names, modes, contents and link targets), since random
// bytes rarely pass the format's checksums.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "fuzz/support/machine_root.h"
#include "platform/archive/archive_library.h"
#include "platform/archive/archive_writer.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> Tree(const fs::path& folder, const fs::path& left_out) {
  std::set<fs::path> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path() == left_out) {
      it.disable_recursion_pending();
      continue;
    }
    entries.insert(it->path());
  }
  return entries;
}

// Packs the entries the input describes; what the writer refuses is left out.
void WriteArchive(FuzzedDataProvider& input, const fs::path& file) {
  // Stored: the method is the archive library's business, not the extraction's, and packing costs.
  platform::Result<std::unique_ptr<platform::SevenZipWriter>> writer =
      platform::SevenZipWriter::Create(file, platform::SevenZipMethod::kStore);
  if (!writer.ok()) std::abort();
  for (int entries = input.ConsumeIntegralInRange(0, 8); entries > 0; --entries) {
    const std::string name = input.ConsumeRandomLengthString(64);
    switch (input.ConsumeIntegralInRange(0, 2)) {
      case 0: {
        const int mode = input.ConsumeIntegral<uint16_t>() & 07777;
        (void)(*writer)->AddBytes(name, input.ConsumeRandomLengthString(256), mode);
        break;
      }
      case 1:
        (void)(*writer)->AddDirectory(name);
        break;
      default:
        (void)(*writer)->AddSymlink(name, input.ConsumeRandomLengthString(64));
        break;
    }
  }
  (void)(*writer)->Close();
}

[[noreturn]] void Fail(const char* what, const fs::path& path) {
  std::fprintf(stderr, "%s: %s\n", what, path.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = fuzz::MachineRoot();
  const fs::path work = root / "drives" / "C" / "work";
  const fs::path out = work / "out";
  static const platform::ArchiveLibrary library = [&] {
    fs::create_directories(work);
    FILE* marker = std::fopen((work / "7za.dll").c_str(), "wb");
    std::fwrite(platform::kArchiveLibraryImage.data(), 1, platform::kArchiveLibraryImage.size(), marker);
    std::fclose(marker);
    platform::Result<platform::ArchiveLibrary> loaded = platform::ArchiveLibrary::Load(u"C:\\work\\7za.dll");
    if (!loaded.ok()) std::abort();
    return *loaded;
  }();
  if (size == 0 || data[0] > 1) return -1;
  if (data[0] == 0) {
    FILE* package = std::fopen((work / "Application.7z").c_str(), "wb");
    std::fwrite(data + 1, 1, size - 1, package);
    std::fclose(package);
  } else {
    FuzzedDataProvider input(data + 1, size - 1);
    WriteArchive(input, work / "Application.7z");
  }
  static const std::set<fs::path> around = Tree(root.parent_path(), out);
  (void)library.Extract7z(u"C:\\work\\Application.7z", u"C:\\work\\out");

  if (Tree(root.parent_path(), out) != around) Fail("the archive wrote outside its folder", out);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) Fail("an entry vanished", it->path());
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) Fail("not a file or folder", it->path());
    if (st.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) Fail("set-id or writable by others", it->path());
  }
  fs::remove_all(out, ec);
  return 0;
}
