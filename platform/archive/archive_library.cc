/*
 * Checks a library file byte for byte against an expected image, then binds the host's libarchive
 * and extracts 7z archives below a target folder. Entry names are split into steps; names that
 * climb out, links and special files are refused. Folders are opened one at a time by descriptor
 * without following links, and file blocks are written at their offsets. System and archive errors
 * become Windows error codes with a text.
 */
#include "platform/archive/archive_library.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/archive/utf8_names.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/system_library.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr size_t kBlockSize = 64 * 1024;

// The host's archive library is bound on first use: only a run that extracts a package maps it and
// the compression libraries behind it.
struct ArchiveApi {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_format_7zip) read_support_format_7zip = nullptr;
  decltype(&::archive_read_open_filename) read_open_filename = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data_block) read_data_block = nullptr;
  decltype(&::archive_errno) error_number = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8 = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  std::string error;  // empty when every function is bound
};

// The function-local static binds the functions once, on the first call, even under concurrent
// callers; a failed bind leaves its text in `error`, which Load checks.
const ArchiveApi& Archive() {
  static const ArchiveApi api = [] {
    static SystemLibrary library("libarchive.so.13");
    ArchiveApi a;
    library.Bind(a.read_new, "archive_read_new");
    library.Bind(a.read_free, "archive_read_free");
    library.Bind(a.read_support_format_7zip, "archive_read_support_format_7zip");
    library.Bind(a.read_open_filename, "archive_read_open_filename");
    library.Bind(a.read_next_header, "archive_read_next_header");
    library.Bind(a.read_data_block, "archive_read_data_block");
    library.Bind(a.error_number, "archive_errno");
    library.Bind(a.error_string, "archive_error_string");
    library.Bind(a.entry_pathname_utf8, "archive_entry_pathname_utf8");
    library.Bind(a.entry_hardlink, "archive_entry_hardlink");
    library.Bind(a.entry_symlink, "archive_entry_symlink");
    library.Bind(a.entry_filetype, "archive_entry_filetype");
    library.Bind(a.entry_perm, "archive_entry_perm");
    a.error = library.error();
    return a;
  }();
  return api;
}
// File modes from the archive are masked with this: 04775 becomes 0755, and 0666 becomes 0644.
constexpr mode_t kMostFileMode = 0755;  // no set-id bits, nothing writable by others

Result<> FromErrno(int err, std::string message) {
  const uint32_t code = WinErrorFromErrno(err);
  // An errno with no Windows equivalent would map to success, so it is reported as an invalid
  // function.
  return Result<>::Failure(code == kErrorSuccess ? kErrorInvalidFunction : code, std::move(message) + ": " + std::strerror(err));
}

Result<> FromArchive(archive* reader, const std::string& what) {
  const int err = Archive().error_number(reader);
  const char* text = Archive().error_string(reader);
  // Format and internal errors carry no system error: the data is what is wrong.
  const uint32_t code = err > 0 && err != EILSEQ ? WinErrorFromErrno(err) : kErrorInvalidData;
  return Result<>::Failure(code == kErrorSuccess ? kErrorInvalidData : code,
                           what + ": " + (text ? text : "unknown archive error"));
}

// The steps of a non-empty entry name below the target folder; none when the name would leave it.
// Both separators count, as they do where the packages are made.
std::optional<std::vector<std::string>> EntrySteps(std::string_view name) {
  // Requires a non-empty name, which Entry checks first.
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  std::vector<std::string> steps;
  size_t start = 0;
  // Using <= visits the step after a trailing separator, so "a/b/" yields "a", "b", "" and keeps
  // ["a","b"]. "./x" yields ["x"], and "a/../b" is refused.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view step = name.substr(start, end - start);
    if (step == "..") return std::nullopt;
    // A colon makes a drive-relative name or a stream name.
    if (step.find(':') != std::string_view::npos) return std::nullopt;
    if (!step.empty() && step != ".") steps.emplace_back(step);
    start = end + 1;
  }
  return steps;
}

// Opens (making it when missing) the folder `step` below `parent`, never through a link.
UniqueFd OpenStep(int parent, const std::string& step, int* err) {
  // An existing entry is accepted here. The O_NOFOLLOW open then refuses a link with ELOOP,
  // reported as access denied, and refuses a non-folder with its own error.
  if (mkdirat(parent, step.c_str(), 0755) != 0 && errno != EEXIST) {
    *err = errno;
    return UniqueFd();
  }
  UniqueFd fd(openat(parent, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) *err = errno == ELOOP ? EACCES : errno;
  return fd;
}

class Extraction {
 public:
  Extraction(archive* reader, int root) : reader_(reader), root_(root) {}

  // Rejects undecodable, empty, escaping, link and special entries before touching the disk.
  Result<> Entry(archive_entry* entry) {
    // No text at all: the stored name is no valid UTF-16, which says nothing of where it would go.
    const char* utf8 = Archive().entry_pathname_utf8(entry);
    if (utf8 == nullptr) return Result<>::Failure(kErrorNoUnicodeTranslation, "an entry's name cannot be decoded");
    const std::string name = utf8;
    if (name.empty()) return Result<>::Failure(kErrorBadPathname, "an entry has no name");
    const std::optional<std::vector<std::string>> steps = EntrySteps(name);
    if (!steps) return Result<>::Failure(kErrorBadPathname, "entry leaves the target folder: " + name);
    if (Archive().entry_hardlink(entry) != nullptr || Archive().entry_symlink(entry) != nullptr) {
      return Result<>::Failure(kErrorAccessDenied, "link entries are not extracted: " + name);
    }
    const mode_t type = Archive().entry_filetype(entry);
    if (type != AE_IFDIR && type != AE_IFREG) return Result<>::Failure(kErrorNotSupported, "not a file or folder: " + name);
    // A name made only of "." steps and separators, such as "./", needs nothing made.
    if (steps->empty()) return {};

    // For "a/b/c.txt" as a file, the folders are "a" and "b" and the file step is "c.txt"; as a
    // folder, all three steps are made.
    const size_t folders = type == AE_IFDIR ? steps->size() : steps->size() - 1;
    // `parent` owns the descriptor of the current folder, and each move closes the one before it.
    // `at` starts at root_, which the caller owns.
    UniqueFd parent;
    int at = root_;
    for (size_t i = 0; i < folders; ++i) {
      int err = 0;
      UniqueFd next = OpenStep(at, (*steps)[i], &err);
      if (!next.valid()) return FromErrno(err, "cannot make folder for " + name);
      parent = std::move(next);
      at = parent.get();
    }
    if (type == AE_IFDIR) return {};
    return WriteFile(at, steps->back(), name, Archive().entry_perm(entry));
  }

 private:
  Result<> WriteFile(int folder, const std::string& step, const std::string& name, mode_t perm) {
    const mode_t mode = perm == 0 ? 0644 : (perm & kMostFileMode);
    // O_TRUNC overwrites a file already there, and O_NOFOLLOW refuses to write through a link at
    // the last step.
    UniqueFd file(openat(folder, step.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid()) return FromErrno(errno == ELOOP ? EACCES : errno, "cannot write " + name);
    // The mode given to openat is ignored for an existing file and cut by the umask, so it is set
    // explicitly.
    if (fchmod(file.get(), mode) != 0) return FromErrno(errno, "cannot set the mode of " + name);
    // Blocks are written straight from the reader's buffer: a copy of every byte saved.
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int read = Archive().read_data_block(reader_, &block, &size, &offset);
      if (read == ARCHIVE_EOF) return {};
      if (read != ARCHIVE_OK) return FromArchive(reader_, "cannot read " + name);
      const char* bytes = static_cast<const char*>(block);
      for (size_t done = 0; done < size;) {
        // Each block is written at the offset the reader reports, so skipped ranges stay
        // unwritten. Short writes continue from where they stopped, and interrupted writes are
        // retried.
        const ssize_t written = pwrite(file.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
        if (written < 0) {
          if (errno == EINTR) continue;
          return FromErrno(errno, "cannot write " + name);
        }
        done += static_cast<size_t>(written);
      }
    }
  }

  archive* reader_;
  int root_;
};

}  // namespace

// Reads one byte more than the expected image, so a longer file fails the comparison as surely as
// a shorter or different one.
Result<ArchiveLibrary> ArchiveLibrary::Load(WStringView library_path) {
  const std::optional<std::filesystem::path> host = ToHostPath(library_path);
  std::ifstream in;
  if (host) in.open(*host, std::ios::binary);
  std::string bytes(kArchiveLibraryImage.size() + 1, '\0');
  // Hitting end of file is expected here; only a hard stream error counts as unreadable.
  if (!in || (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())), in.bad())) {
    return Result<>::Failure(126, "the archive library cannot be read");
  }
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes != kArchiveLibraryImage) {
    return Result<>::Failure(kErrorBadExeFormat, "not the archive library");
  }
  if (!Archive().error.empty()) return Result<>::Failure(126, "the archive library cannot be loaded: " + Archive().error);
  return ArchiveLibrary();
}

Result<> ArchiveLibrary::Extract7z(WStringView archive_path, WStringView folder) const {
  const std::optional<std::filesystem::path> archive_host = ToHostPath(archive_path);
  const std::optional<std::filesystem::path> folder_host = ToHostPath(folder);
  if (!archive_host || !folder_host) return Result<>::Failure(kErrorPathNotFound, "the path lies on no drive");
  // The folders on the way are made as the layer makes folders, never where a link leads out of the
  // machine; the target itself is never a link.
  Result<UniqueFd> parent = OpenFolderForWriting(folder_host->parent_path(), FolderMaking::kMakeMissing);
  if (!parent.ok()) return Result<>::Failure(parent.error(), "cannot open the target folder: " + parent.context());
  int err = 0;
  const UniqueFd root = OpenStep(parent->get(), folder_host->filename().string(), &err);
  if (!root.valid()) return FromErrno(err, "cannot open the target folder");

  const Utf8NamesScope utf8_names;
  // The deleter frees the reader on every return path.
  std::unique_ptr<archive, int (*)(archive*)> reader(Archive().read_new(), Archive().read_free);
  if (!reader) return Result<>::Failure(kErrorNotEnoughMemory, "no archive reader");
  Archive().read_support_format_7zip(reader.get());
  if (Archive().read_open_filename(reader.get(), archive_host->c_str(), kBlockSize) != ARCHIVE_OK) {
    return FromArchive(reader.get(), "cannot open the archive");
  }
  Extraction extraction(reader.get(), root.get());
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = Archive().read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return {};
    // OK and warning headers are extracted; failed and fatal results end the extraction.
    if (next < ARCHIVE_WARN) return FromArchive(reader.get(), "cannot read the archive");
    Result<> status = extraction.Entry(entry);
    // The first failing entry stops the run, and entries written before it stay on disk.
    RETURN_IF_FAILED(status);
  }
}

}  // namespace platform
