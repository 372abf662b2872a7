// A component package as the install stage extracts it: any bytes at the package's path, extracted
// through the archive library into a fresh folder. Whatever the archive holds, nothing may appear
// outside that folder, and nothing in it may be a link, a special file, set-id or writable by others.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "fuzz/support/machine_root.h"
#include "platform/archive/archive_library.h"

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
  FILE* package = std::fopen((work / "Application.7z").c_str(), "wb");
  std::fwrite(data, 1, size, package);
  std::fclose(package);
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
