/*
 * Writes 7z archives through libarchive, whose functions are looked up by name in the host's
 * shared library on first use. Create opens the target file without following links, and Start
 * wraps the descriptor in a libarchive writer set to the 7z format and the chosen compression.
 * Each Add call begins an entry through Begin, which checks the name and writes the header under a
 * UTF-8 locale, and then streams the entry's bytes. A failure partway through an entry's bytes
 * marks the writer incomplete, and Close, which the destructor also runs, turns that into a
 * failure and keeps its answer. PackFolder7z drives the same writer over a sorted walk of a
 * folder.
 */
#include "platform/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/archive/utf8_names.h"
#include "platform/core/no_destructor.h"
#include "platform/core/system_library.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

// Content is copied 65536 bytes per pread and write_data call, so memory stays fixed whatever a
// file's length.
constexpr size_t kBlockSize = 64 * 1024;

// The host's archive library, bound at the first archive written: the installer writes one only
// when a user asks for a diagnosis.
struct WriterApi {
  decltype(&::archive_write_new) write_new = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  decltype(&::archive_write_set_format_7zip) set_format_7zip = nullptr;
  decltype(&::archive_write_set_format_option) set_format_option = nullptr;
  decltype(&::archive_write_open_fd) open_fd = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data) write_data = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_entry_new) entry_new = nullptr;
  decltype(&::archive_entry_free) entry_free = nullptr;
  decltype(&::archive_entry_copy_pathname) entry_copy_pathname = nullptr;
  decltype(&::archive_entry_set_filetype) entry_set_filetype = nullptr;
  decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&::archive_entry_set_size) entry_set_size = nullptr;
  decltype(&::archive_entry_copy_symlink) entry_copy_symlink = nullptr;
  std::string error;  // empty when every function is bound
};

// Binding runs once, under the thread-safe initialization of a function-local static, and the
// library object is static too, so the bound pointers stay valid for the process. A failed lookup
// leaves its pointer null and fills error, so callers must check error before calling any pointer,
// as Start does.
const WriterApi& Api() {
  static const WriterApi api = [] {
    static SystemLibrary library("libarchive.so.13");
    WriterApi a;
    library.Bind(a.write_new, "archive_write_new");
    library.Bind(a.write_free, "archive_write_free");
    library.Bind(a.set_format_7zip, "archive_write_set_format_7zip");
    library.Bind(a.set_format_option, "archive_write_set_format_option");
    library.Bind(a.open_fd, "archive_write_open_fd");
    library.Bind(a.write_header, "archive_write_header");
    library.Bind(a.write_data, "archive_write_data");
    library.Bind(a.write_close, "archive_write_close");
    library.Bind(a.error_string, "archive_error_string");
    library.Bind(a.entry_new, "archive_entry_new");
    library.Bind(a.entry_free, "archive_entry_free");
    library.Bind(a.entry_copy_pathname, "archive_entry_copy_pathname");
    library.Bind(a.entry_set_filetype, "archive_entry_set_filetype");
    library.Bind(a.entry_set_perm, "archive_entry_set_perm");
    library.Bind(a.entry_set_size, "archive_entry_set_size");
    library.Bind(a.entry_copy_symlink, "archive_entry_copy_symlink");
    a.error = library.error();
    return a;
  }();
  return api;
}

using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

// The unique_ptr's deleter is the bound free function, so the entry is released on every return
// path of Begin. The name is copied into a std::string because a string_view need not end in a
// NUL.
EntryPtr NewEntry(std::string_view name, mode_t type, int perm, int64_t size) {
  EntryPtr entry(Api().entry_new(), Api().entry_free);
  Api().entry_copy_pathname(entry.get(), std::string(name).c_str());
  Api().entry_set_filetype(entry.get(), type);
  Api().entry_set_perm(entry.get(), static_cast<mode_t>(perm));
  Api().entry_set_size(entry.get(), size);
  return entry;
}

// Kept in a NoDestructor so the hook survives static destruction; it is empty until a test sets
// one, and Begin then skips it.
std::function<void(archive_entry*)>& EntryHook() {
  static NoDestructor<std::function<void(archive_entry*)>> hook;
  return *hook;
}

// A warning leaves what was asked done: the library goes on with the entry or the archive.
bool Done(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

// ELOOP, which open reports with O_NOFOLLOW when a link is at the path, becomes access denied. An
// errno that maps to success becomes the generic cannot-access error, so a failure never carries
// code 0.
Result<> FromErrno(int err, const std::string& what) {
  const uint32_t code = err == ELOOP ? kErrorAccessDenied : WinErrorFromErrno(err);
  return Result<>::Failure(code == kErrorSuccess ? kErrorCantAccessFile : code, what + ": " + std::strerror(err));
}

}  // namespace

// The hook applies to every entry begun afterwards; an empty function turns it off.
void SetArchiveEntryHookForTesting(std::function<void(archive_entry*)> hook) { EntryHook() = std::move(hook); }

Result<std::unique_ptr<SevenZipWriter>> SevenZipWriter::Start(UniqueFd file, const std::string& what,
                                                              SevenZipMethod method) {
  // Returns 126 before any bound pointer is used when any lookup failed.
  if (!Api().error.empty()) return Result<>::Failure(126, "the archive library cannot be loaded: " + Api().error);
  archive* writer = Api().write_new();
  if (writer == nullptr) return Result<>::Failure(kErrorNotEnoughMemory, "no archive writer");
  // Any method other than kLzma2 and kStore falls to deflate.
  const char* compression = method == SevenZipMethod::kLzma2   ? "lzma2"
                            : method == SevenZipMethod::kStore ? "store"
                                                               : "deflate";
  // The chain stops at the first step that is neither OK nor WARN. Its error text is read before
  // the writer is freed, and the descriptor is closed by UniqueFd when file goes out of scope.
  if (!Done(Api().set_format_7zip(writer)) ||
      !Done(Api().set_format_option(writer, "7zip", "compression", compression)) ||
      !Done(Api().open_fd(writer, file.get()))) {
    const char* text = Api().error_string(writer);
    Result<> failure = Result<>::Failure(kErrorCantAccessFile, "cannot write " + what + ": " + (text ? text : ""));
    Api().write_free(writer);
    return failure;
  }
  return std::unique_ptr<SevenZipWriter>(new SevenZipWriter(writer, std::move(file)));
}

Result<std::unique_ptr<SevenZipWriter>> SevenZipWriter::Create(const std::filesystem::path& file,
                                                               SevenZipMethod method) {
  // Replaced by a new file made in its place: whatever stood there, a link included, is not
  // written through.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != EISDIR) return FromErrno(errno, "cannot replace " + file.string());
  // O_EXCL with O_NOFOLLOW makes open fail if anything, a link included, appeared at the name
  // after the unlink, rather than writing through it. The new file gets 0644 less the umask.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return FromErrno(errno, "cannot write " + file.string());
  return Start(std::move(fd), file.string(), method);
}

Result<std::unique_ptr<SevenZipWriter>> SevenZipWriter::Create(const NoLinkFolder& folder, std::string_view name,
                                                               SevenZipMethod method) {
  // The folder's CreateFile error is returned as it stands; name also serves as the text naming
  // the archive in errors.
  ASSIGN_OR_RETURN(UniqueFd fd, folder.CreateFile(name));
  return Start(std::move(fd), std::string(name), method);
}

// closed_ makes a second Close return the stored answer, so an explicit Close followed by
// destruction does not close twice. The handle is freed only after Close.
SevenZipWriter::~SevenZipWriter() {
  // A writer left without Close has no caller to tell; its archive is incomplete either way.
  static_cast<void>(Close());
  Api().write_free(writer_);
}

Result<> SevenZipWriter::Failed(const std::string& what) const {
  // The library may give no text, hence the fallback.
  const char* text = Api().error_string(writer_);
  return Result<>::Failure(kErrorWriteFault, what + ": " + (text ? text : "unknown archive error"));
}

Result<> SevenZipWriter::Begin(std::string_view name, mode_t type, int perm, int64_t size, std::string_view target) {
  // 7z names are UTF-16: a name that has no such form is refused before the library takes any of it.
  if (!IsUtf8(name)) {
    return Result<>::Failure(kErrorInvalidName, "cannot add " + ValidUtf8Name(name) + ": the name is not UTF-8");
  }
  EntryPtr entry = NewEntry(name, type, perm, size);
  // Only link entries take a target. The hook runs after every field is set, so a test can alter
  // any of them, and after the UTF-8 check, so it can plant a name that check would refuse.
  if (type == AE_IFLNK) Api().entry_copy_symlink(entry.get(), std::string(target).c_str());
  if (EntryHook()) EntryHook()(entry.get());
  // Names are UTF-8 text whatever the process's locale, as the reader takes them.
  const Utf8NamesScope utf8_names;
  if (!Done(Api().write_header(writer_, entry.get()))) return Failed("cannot add " + std::string(name));
  return {};
}

Result<> SevenZipWriter::Abandoned(Result<> failure) {
  // Close reads this flag and fails the archive; the failure passes through unchanged.
  incomplete_ = true;
  return failure;
}

// Folders get mode 0755 and size 0.
Result<> SevenZipWriter::AddDirectory(std::string_view name) { return Begin(name, AE_IFDIR, 0755, 0); }

Result<> SevenZipWriter::AddBytes(std::string_view name, std::string_view bytes, int mode) {
  RETURN_IF_FAILED(Begin(name, AE_IFREG, mode, static_cast<int64_t>(bytes.size())));
  // Empty content skips write_data. A count short of bytes.size() abandons the entry, since its
  // header already announced that size.
  if (!bytes.empty() &&
      Api().write_data(writer_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    return Abandoned(Failed("cannot add " + std::string(name)));
  }
  return {};
}

Result<> SevenZipWriter::AddContent(std::string_view name, int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FromErrno(errno, "cannot read " + what);
  // The length as it was looked at: an entry holds exactly the bytes its header announced.
  const int64_t size = static_cast<int64_t>(st.st_size);
  // Only the permission bits are kept: st_mode & 0777 drops the file type and the setuid, setgid
  // and sticky bits.
  RETURN_IF_FAILED(Begin(name, AE_IFREG, static_cast<int>(st.st_mode & 0777), size));
  std::vector<char> block(kBlockSize);
  int64_t done = 0;
  while (done < size) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), size - done));
    // pread at offset done neither uses nor moves the descriptor's own position. Example: fstat
    // gives 100000 bytes, so the first pass wants 65536 and the second wants min(65536, 34464) =
    // 34464. Bytes the file gains after fstat are not read.
    const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Abandoned(FromErrno(errno, "cannot read " + what));
    // A zero read before size bytes means the file shrank after fstat.
    if (got == 0) return Abandoned(Result<>::Failure(kErrorReadFault, what + " was cut short while it was read"));
    if (Api().write_data(writer_, block.data(), static_cast<size_t>(got)) != got) {
      return Abandoned(Failed("cannot add " + std::string(name)));
    }
    done += got;
  }
  return {};
}

Result<> SevenZipWriter::AddFile(std::string_view name, const std::filesystem::path& source) {
  UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  // open follows links. Any failure to open is reported as file-not-found, whatever errno said.
  if (!fd.valid()) return Result<>::Failure(kErrorFileNotFound, "cannot read " + source.string());
  return AddContent(name, fd.get(), source.string());
}

Result<> SevenZipWriter::AddFile(std::string_view name, const NoLinkFolder& folder, std::string_view file_name) {
  ASSIGN_OR_RETURN(UniqueFd fd, folder.OpenFileForReading(file_name));
  return AddContent(name, fd.get(), std::string(file_name));
}

Result<> SevenZipWriter::AddSymlink(std::string_view name, std::string_view target) {
  // Links get mode 0777 and size 0.
  return Begin(name, AE_IFLNK, 0777, 0, target);
}

Result<> SevenZipWriter::Close() {
  if (closed_) return *closed_;
  // write_close runs even when an entry was abandoned, so the library finishes the archive before
  // the failure is reported.
  const bool finished = Done(Api().write_close(writer_));
  // Order of precedence: an abandoned entry, then a library failure, then fsync. fsync runs only
  // when the rest succeeded, so success means the archive has reached the disk.
  if (incomplete_) {
    // The library fills the missing bytes with zeros: the archive holds an entry that is no copy.
    closed_ = Result<>::Failure(kErrorWriteFault, "cannot finish the archive: an entry's bytes were not all written");
  } else if (!finished) {
    closed_ = Failed("cannot finish the archive");
  } else if (::fsync(file_.get()) != 0) {
    closed_ = FromErrno(errno, "cannot finish the archive");
  } else {
    closed_ = Result<>();
  }
  return *closed_;
}

Result<> PackFolder7z(const std::filesystem::path& folder, const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> paths;
  // All paths are collected before the archive is made, so a listing failure leaves no archive
  // file. The iterator does not descend through links to folders.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path());
  }
  if (ec) return Result<>::Failure(kErrorPathNotFound, "cannot list " + folder.string() + ": " + ec.message());
  // Sorting fixes the entry order, and a folder sorts before everything below it.
  std::sort(paths.begin(), paths.end());
  ASSIGN_OR_RETURN(std::unique_ptr<SevenZipWriter> writer, SevenZipWriter::Create(file));
  Result<> status;
  for (const fs::path& path : paths) {
    // Example: with folder /tmp/d, the path /tmp/d/sub/x.txt is named "sub/x.txt".
    const std::string name = path.lexically_relative(folder).generic_string();
    // symlink_status does not follow a link, so a link lands in the last branch and fails the
    // packing.
    const fs::file_status kind = fs::symlink_status(path, ec);
    if (fs::is_directory(kind)) {
      status = writer->AddDirectory(name);
    } else if (fs::is_regular_file(kind)) {
      status = writer->AddFile(name, path);
    } else {
      status = Result<>::Failure(kErrorNotSupported, "not a file or folder: " + path.string());
    }
    // On a failure the writer's destructor still closes what was written so far.
    RETURN_IF_FAILED(status);
  }
  return writer->Close();
}

}  // namespace platform
