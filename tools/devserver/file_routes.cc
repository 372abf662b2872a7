/*
 * Serves package files and takes diagnosis uploads, as routes added to a RouteTable. A request for
 * /files/<name> passes PackageFile's name check, then its byte ranges are bounded in the request
 * itself and either answered as one multipart body or left to the listener to cut from a streamed
 * content provider. PackageFacts caches size and MD5 in a process-wide map keyed by path and
 * checked against the file's stat identity. The upload route records every form part on the
 * request record and gives the "file" part to DiagnosisUploads.
 */
#include "tools/devserver/file_routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "tools/devserver/digests.h"

namespace devserver {
namespace fs = std::filesystem;
namespace {

// Each provider call reads at most 256 KiB, whatever length the listener asks for.
constexpr size_t kChunk = 256 * 1024;

void AnswerNotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
                       "text/html");
}

// One segment only, as no slash is in the set; "." and ".." match the set, so they are excluded by
// name.
bool IsFileName(const std::string& name) {
  return name != "." && name != ".." && std::regex_match(name, std::regex("[A-Za-z0-9._-]+"));
}

// The plain file `name` of the package folder, if there is one.
std::optional<fs::path> PackageFile(const DevserverConfig& config, const std::string& name) {
  if (config.packages.empty() || !IsFileName(name)) return std::nullopt;
  fs::path file = config.packages / name;
  std::error_code error;
  // is_regular_file follows symbolic links; a folder or a missing file gives none.
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// Bounds every asked range by the file, in the request itself: the listener cuts the ranges out
// as the request gives them, and past the end it would announce bytes the file does not have.
// False when a range starts past the end.
bool BoundRanges(const httplib::Request& request, uint64_t size) {
  // A range arrives as (first, last), with -1 for an open end. For a file of 1000 bytes,
  // "bytes=-300" becomes 700-999, "bytes=900-2000" becomes 900-999, and "bytes=1000-" gives false
  // and a 416.
  const auto end = static_cast<ssize_t>(size);
  // The handler gets a const request, but the listener reads these same ranges after it returns,
  // so they are changed in place.
  for (auto& [first, last] : const_cast<httplib::Request&>(request).ranges) {
    if (first < 0) {  // the last `last` bytes
      if (last <= 0) return false;
      first = std::max<ssize_t>(0, end - last);
      last = end - 1;
    } else {
      if (first >= end) return false;
      if (last < 0 || last >= end) last = end - 1;
    }
    if (first > last) return false;
  }
  return true;
}

// Several ranges in one multipart answer, made here: the listener would give each part the total
// size 0. Holds the asked bytes only.
void AnswerRanges(const httplib::Request& request, httplib::Response& response, std::ifstream& in, uint64_t size) {
  const std::string boundary = "tessaro-byteranges-" + std::to_string(size);
  std::string body;
  for (const auto& [first, last] : request.ranges) {
    // clear() resets the end-of-file state the previous part may have left before each seek.
    // Ranges 0-1 and 5-9 of a 10-byte file give parts headed "bytes 0-1/10" and "bytes 5-9/10".
    std::string bytes(static_cast<size_t>(last - first + 1), '\0');
    in.clear();
    in.seekg(first);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Trimmed to what was read if the file shrank meanwhile.
    bytes.resize(static_cast<size_t>(in.gcount()));
    body += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
            std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n\r\n" + bytes +
            "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  // Answered whole: the listener is not to cut ranges out of it again.
  const_cast<httplib::Request&>(request).ranges.clear();
  response.status = 206;
  response.set_content(std::move(body), "multipart/byteranges; boundary=" + boundary);
}

}  // namespace

std::optional<PackageFileFacts> PackageFacts(const DevserverConfig& config, const std::string& name) {
  const std::optional<fs::path> file = PackageFile(config, name);
  struct stat info {};
  if (!file || ::stat(file->c_str(), &info) != 0) return std::nullopt;
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                               std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                               std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) +
                               "." + std::to_string(info.st_ctim.tv_nsec);
  // Static: the cache is shared by every listener and request, and the mutex guards it.
  static std::mutex mutex;
  static std::map<fs::path, std::pair<std::string, PackageFileFacts>> known;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = known.find(*file);
    // A hit needs the same identity string, so any change of device, inode, size or times hashes
    // the file again.
    if (it != known.end() && it->second.first == identity) return it->second.second;
  }
  // A package of a hundred megabytes takes a while: read outside the lock.
  std::optional<std::string> md5 = Md5HexOfFile(*file);
  if (!md5) return std::nullopt;
  PackageFileFacts facts{static_cast<uint64_t>(info.st_size), std::move(*md5)};
  // Two requests may both hash the same file; the one that finishes later is kept.
  std::lock_guard<std::mutex> lock(mutex);
  known[*file] = {identity, facts};
  return facts;
}

void AddFileRoutes(RouteTable& routes, const DevserverConfig& config, DiagnosisUploads& uploads) {
  routes.Get("/files/([^/]+)", [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
    const std::optional<fs::path> file = PackageFile(config, request.matches[1]);
    auto in = file ? std::make_shared<std::ifstream>(*file, std::ios::binary) : nullptr;
    std::error_code error;
    // The size is asked only when the stream opened; an error from file_size is also answered 404.
    const uint64_t size = in && *in ? fs::file_size(*file, error) : 0;
    if (!in || !*in || error) {
      AnswerNotFound(response);
      return;
    }
    // An empty file is answered 200 with an empty body before ranges are looked at, since any
    // range would start past its end.
    if (size == 0) {
      response.set_content("", "application/octet-stream");
      return;
    }
    if (!BoundRanges(request, size)) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    // With one range or none the content provider is used and the listener cuts the single range
    // from it.
    if (request.ranges.size() > 1) return AnswerRanges(request, response, *in, size);
    // The shared_ptr keeps the stream open as long as the provider lives, after this handler has
    // returned.
    response.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
          std::string bytes(std::min(length, kChunk), '\0');
          in->clear();
          // Seeks on every call, since the listener asks for the offsets of the range it cuts.
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
          const auto got = static_cast<size_t>(in->gcount());
          // A file cut short while it is served ends the answer, and its connection.
          return got > 0 && sink.write(bytes.data(), got);
        });
  });

  routes.Post("/upload/callback_log", SigningFamily::kUnsigned,
              [&uploads](const httplib::Request& request, httplib::Response& response, RequestRecord& record) {
                if (!request.is_multipart_form_data()) {
                  AnswerCode(response, 400, 400, "not a multipart form");
                  return;
                }
                // Every part is recorded even when the form is then refused; content is kept
                // inline only for parts without a file name.
                for (const auto& [name, part] : request.files) {
                  record.parts.push_back({{"name", part.name},
                                          {"filename", part.filename},
                                          {"content_type", part.content_type},
                                          {"size", part.content.size()},
                                          {"sha256", Sha256Hex(part.content)},
                                          {"content", part.filename.empty() ? part.content : std::string()}});
                }
                if (!request.has_file("file")) {
                  AnswerCode(response, 400, 400, "no file part");
                  return;
                }
                std::string error;
                // A missing remote_path gives an empty string, which fails the pattern and is
                // counted as refused.
                if (!uploads.Store(request.get_param_value("remote_path"), request.get_file_value("file").content,
                                   record.listener, &error)) {
                  AnswerCode(response, 400, 400, error);
                  return;
                }
                AnswerCode(response, 200, 0, "ok");
              });
}

void AddNotFoundRoutes(RouteTable& routes) {
  const auto not_found = [](const httplib::Request&, httplib::Response& response, RequestRecord&) {
    AnswerNotFound(response);
  };
  // Matches any path, so the header asks for these routes to be added last.
  routes.Get(".*", not_found);
  routes.Post(".*", SigningFamily::kUnsigned, not_found);
}

}  // namespace devserver
