// A small HTTP server on loopback that serves one body by byte ranges, records the Range header of
// every request, and can be told to ignore ranges (answering 200 with the whole body).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace download_testing {

class RangeServer {
 public:
  explicit RangeServer(std::string body) : body_(std::move(body)) {
    server_.Get("/.*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard<std::mutex> hold(mutex_);
        ranges_.push_back(request.get_header_value("Range"));
      }
      if (ignore_ranges_) {
        // Sent in chunks, the body is beyond the server's own range handling: 200 and all of it.
        response.status = 200;
        response.set_chunked_content_provider("application/octet-stream",
                                              [this](size_t, httplib::DataSink& sink) {
                                                sink.write(body_.data(), body_.size());
                                                sink.done();
                                                return true;
                                              });
        return;
      }
      response.set_content(body_, "application/octet-stream");  // the server cuts the range
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be missed, and the loop would never end.
    for (int spin = 0; spin < 30000 && !server_.is_running(); ++spin) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RangeServer() {
    server_.stop();
    thread_.join();
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void IgnoreRanges() { ignore_ranges_ = true; }
  std::vector<std::string> Ranges() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ranges_;
  }

 private:
  const std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ignore_ranges_{false};
  std::mutex mutex_;
  std::vector<std::string> ranges_;
};

}  // namespace download_testing
