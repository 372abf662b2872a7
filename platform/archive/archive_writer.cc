#include "platform/archive/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/archive/utf8_names.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr size_t kBlockSize = 64 * 1024;

using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

EntryPtr NewEntry(std::string_view name, mode_t type, int perm, int64_t size) {
  EntryPtr entry(archive_entry_new(), archive_entry_free);
  archive_entry_copy_pathname(entry.get(), std::string(name).c_str());
  archive_entry_set_filetype(entry.get(), type);
  archive_entry_set_perm(entry.get(), static_cast<mode_t>(perm));
  archive_entry_set_size(entry.get(), size);
  return entry;
}

}  // namespace

Result<std::unique_ptr<SevenZipWriter>> SevenZipWriter::Create(const std::filesystem::path& file,
                                                               SevenZipMethod method) {
  archive* writer = archive_write_new();
  if (writer == nullptr) return Result<>::Failure(kErrorNotEnoughMemory, "no archive writer");
  const char* compression = method == SevenZipMethod::kLzma2 ? "lzma2" : "deflate";
  if (archive_write_set_format_7zip(writer) != ARCHIVE_OK ||
      archive_write_set_format_option(writer, "7zip", "compression", compression) != ARCHIVE_OK ||
      archive_write_open_filename(writer, file.c_str()) != ARCHIVE_OK) {
    Result<> failure = Result<>::Failure(
        kErrorCantAccessFile,
        "cannot write " + file.string() + ": " + (archive_error_string(writer) ? archive_error_string(writer) : ""));
    archive_write_free(writer);
    return failure;
  }
  return std::unique_ptr<SevenZipWriter>(new SevenZipWriter(writer));
}

SevenZipWriter::~SevenZipWriter() {
  // A writer left without Close has no caller to tell; its archive is incomplete either way.
  static_cast<void>(Close());
  archive_write_free(writer_);
}

Result<> SevenZipWriter::Failed(const std::string& what) const {
  const char* text = archive_error_string(writer_);
  return Result<>::Failure(kErrorWriteFault, what + ": " + (text ? text : "unknown archive error"));
}

bool SevenZipWriter::WriteHeader(archive_entry* entry) {
  // Names are UTF-8 text whatever the process's locale, as the reader takes them.
  const Utf8NamesScope utf8_names;
  return archive_write_header(writer_, entry) == ARCHIVE_OK;
}

Result<> SevenZipWriter::AddDirectory(std::string_view name) {
  EntryPtr entry = NewEntry(name, AE_IFDIR, 0755, 0);
  if (!WriteHeader(entry.get())) return Failed("cannot add " + std::string(name));
  return {};
}

Result<> SevenZipWriter::AddBytes(std::string_view name, std::string_view bytes, int mode) {
  EntryPtr entry = NewEntry(name, AE_IFREG, mode, static_cast<int64_t>(bytes.size()));
  if (!WriteHeader(entry.get())) return Failed("cannot add " + std::string(name));
  if (!bytes.empty() && archive_write_data(writer_, bytes.data(), bytes.size()) != static_cast<la_ssize_t>(bytes.size())) {
    return Failed("cannot add " + std::string(name));
  }
  return {};
}

Result<> SevenZipWriter::AddFile(std::string_view name, const std::filesystem::path& source) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(source, ec);
  const auto perms = std::filesystem::status(source, ec).permissions();
  std::ifstream in(source, std::ios::binary);
  if (ec || !in) return Result<>::Failure(kErrorFileNotFound, "cannot read " + source.string());
  EntryPtr entry = NewEntry(name, AE_IFREG, static_cast<int>(perms) & 0777, static_cast<int64_t>(size));
  if (!WriteHeader(entry.get())) return Failed("cannot add " + std::string(name));
  std::vector<char> block(kBlockSize);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto count = static_cast<size_t>(in.gcount());
    if (count > 0 && archive_write_data(writer_, block.data(), count) != static_cast<la_ssize_t>(count)) {
      return Failed("cannot add " + std::string(name));
    }
  }
  if (in.bad()) return Result<>::Failure(kErrorReadFault, "cannot read " + source.string());
  return {};
}

Result<> SevenZipWriter::AddSymlink(std::string_view name, std::string_view target) {
  EntryPtr entry = NewEntry(name, AE_IFLNK, 0777, 0);
  archive_entry_copy_symlink(entry.get(), std::string(target).c_str());
  if (!WriteHeader(entry.get())) return Failed("cannot add " + std::string(name));
  return {};
}

Result<> SevenZipWriter::Close() {
  if (closed_) return {};
  closed_ = true;
  if (archive_write_close(writer_) != ARCHIVE_OK) return Failed("cannot finish the archive");
  return {};
}

Result<> PackFolder7z(const std::filesystem::path& folder, const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path());
  }
  if (ec) return Result<>::Failure(kErrorPathNotFound, "cannot list " + folder.string() + ": " + ec.message());
  std::sort(paths.begin(), paths.end());
  Result<std::unique_ptr<SevenZipWriter>> created = SevenZipWriter::Create(file);
  if (!created.ok()) return std::move(created).status();
  std::unique_ptr<SevenZipWriter> writer = std::move(created.value());
  Result<> status;
  for (const fs::path& path : paths) {
    const std::string name = path.lexically_relative(folder).generic_string();
    const fs::file_status kind = fs::symlink_status(path, ec);
    if (fs::is_directory(kind)) {
      status = writer->AddDirectory(name);
    } else if (fs::is_regular_file(kind)) {
      status = writer->AddFile(name, path);
    } else {
      status = Result<>::Failure(kErrorNotSupported, "not a file or folder: " + path.string());
    }
    if (!status.ok()) return status;
  }
  return writer->Close();
}

}  // namespace platform
