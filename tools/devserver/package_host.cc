/*
 * Serves files from one package folder over a plain listener and a TLS listener that share routes,
 * counters and faults. For each /pkg request, Answer records it, takes a fault, checks the file
 * and the range, and hands the listener a shared Body as content provider. The Body streams the
 * file in pieces while applying the fault's reset, rate, stall and content change. Stop sets a
 * shared flag that every hold and pace checks, then stops both listeners and joins their threads.
 */
#include "tools/devserver/package_host.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "tools/devserver/listener_bind.h"

namespace devserver {
namespace {

// Each of plain_ and tls_ gets its own pool of this many threads.
constexpr size_t kThreads = 64;
constexpr size_t kChunk = 256 * 1024;
constexpr int kWriteTimeoutSeconds = 300;
constexpr int kKeepAliveSeconds = 30;
constexpr size_t kKeepAliveRequests = 100000;

bool IsFileName(const std::string& name) {
  // Refuses any name with a slash or other characters, and the two dot names, so that packages_ /
  // name names an entry directly inside the folder.
  return name != "." && name != ".." && std::regex_match(name, std::regex("[A-Za-z0-9._-]+"));
}

void Configure(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_write_timeout(kWriteTimeoutSeconds, 0);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kKeepAliveRequests);
}

// Waits `ms` (-1: for ever) or until the host stops, waking often enough to see the stop.
void HoldFor(int64_t ms, const std::atomic<bool>& stopping) {
  // With ms of -1, `until` is already past, so the loop ends only when `stopping` is set.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping.load() && (ms < 0 || std::chrono::steady_clock::now() < until)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One answer's body being sent: the file, what is left to send, and the fault's limits.
struct Body {
  std::ifstream file;
  PackageCounters* counters;
  uint64_t request;
  int status;
  int64_t reset_after;
  int64_t rate;
  int64_t stall_after;
  int64_t stall_ms;
  bool change_content;
  std::shared_ptr<std::atomic<bool>> stopping;
  int64_t sent = 0;
  bool stalled = false;
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();

  // Writes up to `length` bytes from `offset`; false ends the answer (and the connection).
  bool Write(size_t offset, size_t length, httplib::DataSink& sink) {
    size_t chunk = std::min(length, kChunk);
    // With a rate, each piece is at most a twentieth of a second's worth but never under 4096
    // bytes. For example, a rate of 40000 gives 2000, so the cap is 4096.
    if (rate > 0) chunk = std::min(chunk, static_cast<size_t>(std::max<int64_t>(4096, rate / 20)));
    if (reset_after >= 0) {
      // Once reset_after bytes are out, returning false makes the listener drop the connection.
      // Before that, the piece is cut to end exactly at that count: with reset_after 65536 and
      // 60000 sent, only 5536 more bytes go out.
      if (sent >= reset_after) return false;
      chunk = std::min(chunk, static_cast<size_t>(reset_after - sent));
    }
    // The stall happens once. A piece is cut to end at stall_after, the next call holds for
    // stall_ms, and after that `stalled` lets the rest flow.
    if (stall_after >= 0 && !stalled) {
      if (sent >= stall_after) {
        stalled = true;
        Hold(stall_ms);
        if (stopping->load()) return false;
      } else {
        chunk = std::min(chunk, static_cast<size_t>(stall_after - sent));
      }
    }
    std::string bytes(chunk, '\0');
    // Clears eof or fail bits left by an earlier short read, so that seekg works again.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(bytes.data(), static_cast<std::streamsize>(chunk));
    const auto got = static_cast<size_t>(file.gcount());
    if (change_content) {
      for (size_t i = 0; i < got; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
    }
    // gcount falls below chunk at the end of the file, and zero bytes read ends the answer.
    if (got == 0 || !sink.write(bytes.data(), got)) return false;
    sent += static_cast<int64_t>(got);
    counters->AddBytes(request, static_cast<int64_t>(got));
    if (rate > 0) Pace();
    return true;
  }

  // Sends nothing for `ms` (-1: until the host stops).
  void Hold(int64_t ms) const { HoldFor(ms, *stopping); }

  // Holds the answer back until its bytes are within the rate.
  void Pace() {
    // The time by which `sent` bytes are due at `rate` since the body began. For example, 1000000
    // bytes at 500000 per second are due 2 s after `began`. The loop sleeps in steps of at most
    // 100 ms so that a stop is noticed.
    const auto due = began + std::chrono::microseconds(sent * 1000000 / rate);
    while (!stopping->load() && std::chrono::steady_clock::now() < due) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - std::chrono::steady_clock::now(),
                                                                                std::chrono::milliseconds(100)));
    }
  }
};

}  // namespace

PackageHost::~PackageHost() { Stop(); }

bool PackageHost::Bind(const ServerIdentity& identity, int plain_port, int tls_port) {
  plain_ = std::make_unique<httplib::Server>();
  tls_ = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
  // Bind stops here, before either listener is bound, when the TLS server cannot be set up from
  // the identity.
  if (!tls_->is_valid()) return false;
  for (httplib::Server* server : {static_cast<httplib::Server*>(plain_.get()), static_cast<httplib::Server*>(tls_.get())}) {
    Configure(*server);
    InstallRoutes(*server);
  }
  plain_port_ = BindListener(*plain_, plain_port);
  tls_port_ = BindListener(*tls_, tls_port);
  // BindListener gives -1 on failure; requiring a port above 0 also rejects any other non-positive
  // result.
  return plain_port_ > 0 && tls_port_ > 0;
}

bool PackageHost::Start() {
  // Requires a successful Bind, because listen_after_bind uses the sockets that Bind bound.
  threads_.emplace_back([this] { plain_->listen_after_bind(); });
  threads_.emplace_back([this] { tls_->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 s until both listeners report running. On time-out the threads are left
  // running for Stop to end.
  while (!plain_->is_running() || !tls_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PackageHost::Stop() {
  // Set first, so that any Body holding or pacing returns soon and its worker thread can finish
  // while the listeners stop.
  stopping_->store(true);
  if (plain_) plain_->stop();
  if (tls_) tls_->stop();
  // Stop also runs from the destructor. The cleared vector makes a second call join nothing.
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void PackageHost::InstallRoutes(httplib::Server& server) {
  server.Get("/pkg/([^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    Answer(request, response);
  });
  server.Get("/r/([^/]+)", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    // The redirect is counted like any other request, with the status it sends.
    const uint64_t seq = counters_.Begin(request.method, request.path, request.get_header_value("Range"),
                                         request.remote_port);
    response.status = 302;
    response.set_header("Location", "/pkg/" + name);
    const std::string page = "<html><body>Moved to <a href=\"/pkg/" + name + "\">here</a>.</body></html>";
    if (request.ranges.empty()) {
      response.set_content(page, "text/html");
    } else {
      // Chunked, so that the listener does not cut the asked range out of the page.
      response.set_chunked_content_provider("text/html", [page](size_t, httplib::DataSink& sink) {
        sink.write(page.data(), page.size());
        sink.done();
        return true;
      });
    }
    counters_.End(seq, response.status);
  });
}

void PackageHost::Answer(const httplib::Request& request, httplib::Response& response) {
  const std::string name = request.matches[1];
  // Only a single-range request has a range start. Unranged and multi-range requests match only
  // rules whose range_start is -1.
  const int64_t range_start = request.ranges.size() == 1 ? request.ranges[0].first : -1;
  const uint64_t seq =
      counters_.Begin(request.method, request.path, request.get_header_value("Range"), request.remote_port);
  const PackageFault fault = faults_.Take(request.path, request.method, range_start);
  // The delay comes before the file checks, so it also holds back 404 answers.
  if (fault.delay_ms > 0) HoldFor(fault.delay_ms, *stopping_);
  // Every early return ends the counter record here, while a streamed body ends it in `release`,
  // so each Begin gets one End.
  auto answer_without_body = [&](int status, const std::string& body) {
    response.status = status;
    if (!body.empty()) response.set_content(body, "text/html");
    counters_.End(seq, status);
  };

  std::error_code error;
  const std::filesystem::path file = packages_ / name;
  // A missing file takes precedence: a fault's status is sent only for a file that exists.
  if (packages_.empty() || !IsFileName(name) || !std::filesystem::is_regular_file(file, error)) {
    return answer_without_body(404, "<html><body><h1>Not Found</h1></body></html>");
  }
  if (fault.status) return answer_without_body(*fault.status, "<html><body><h1>Fault</h1></body></html>");
  response.set_header("Accept-Ranges", fault.no_ranges ? "none" : "bytes");
  if (fault.zero_length) {
    response.set_content("", "application/octet-stream");
    return answer_without_body(200, "");
  }

  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file, error));
  if (request.ranges.size() > 1) return answer_without_body(416, "");
  int64_t first = 0;
  int64_t last = size - 1;
  const bool ranged = request.ranges.size() == 1 && !fault.ignore_range;
  if (ranged) {
    const auto [from, to] = request.ranges[0];
    // A suffix range bytes=-N arrives with from below 0 and to N. With size 1000 and bytes=-300,
    // first is 700 and last stays 999.
    if (from < 0) {  // a suffix range
      first = std::max<int64_t>(0, size - to);
    } else {
      first = from;
      if (to >= 0) last = std::min<int64_t>(to, size - 1);
    }
    if (first >= size || first > last) {
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return answer_without_body(416, "");
    }
  }

  // Shared by the provider and `release`, so the open file and the limits live as long as the
  // listener still uses either one.
  auto body = std::make_shared<Body>();
  body->file.open(file, std::ios::binary);
  body->counters = &counters_;
  body->request = seq;
  body->reset_after = fault.reset_after;
  body->rate = fault.rate;
  body->stall_after = fault.stall_after;
  body->stall_ms = fault.stall_ms;
  body->change_content = fault.change_content;
  body->stopping = stopping_;
  body->status = ranged ? 206 : 200;
  // The listener calls this once it is done with the provider; the success flag is ignored, so End
  // records 200 or 206 either way.
  auto release = [body](bool) { body->counters->End(body->request, body->status); };

  if (fault.no_length || fault.ignore_range) {
    // Chunked, the body is beyond the listener's own range handling.
    response.status = body->status;
    if (ranged) {
      response.set_header("Content-Range",
                          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    }
    response.set_chunked_content_provider(
        "application/octet-stream",
        [body, first, last](size_t offset, httplib::DataSink& sink) {
          // `offset` counts the bytes this provider has already sent, so `position` walks from
          // first to last. Past last, the sink is closed.
          const auto position = static_cast<size_t>(first) + offset;
          if (position > static_cast<size_t>(last)) {
            sink.done();
            return true;
          }
          return body->Write(position, static_cast<size_t>(last) + 1 - position, sink);
        },
        release);
    return;
  }
  // The listener cuts the requested range out of the whole file and sends 206 with Content-Range.
  response.set_content_provider(
      static_cast<size_t>(size), "application/octet-stream",
      [body](size_t offset, size_t length, httplib::DataSink& sink) { return body->Write(offset, length, sink); },
      release);
}

void PackageHost::InstallControlRoutes(httplib::Server& control) {
  control.Get("/__packages", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(counters_.ToJson().dump(), "application/json");
  });
  control.Post("/__packages/control", [this](const httplib::Request& request, httplib::Response& response) {
    // Parsing without exceptions yields a discarded value for bad JSON, which is not an object and
    // so is refused below.
    const nlohmann::json command = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    auto refuse = [&response](const std::string& error) {
      response.status = 400;
      response.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
    };
    if (!command.is_object()) return refuse("the command must be a JSON object");
    // Reset runs before the fault is added, so {"reset": true, "fault": {...}} leaves exactly that
    // one rule.
    if (command.value("reset", false)) {
      faults_.Clear();
      counters_.Clear();
    }
    if (auto fault = command.find("fault"); fault != command.end()) {
      std::string error;
      if (!faults_.Add(*fault, &error)) return refuse(error);
    }
    response.set_content(R"({"ok":true})", "application/json");
  });
}

}  // namespace devserver
