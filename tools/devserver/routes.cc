/*
 * Wraps every registered handler in one request pipeline and installs it on an httplib server. The
 * pipeline records the request and checks its signature. If a fault from the fault plan matches,
 * its delay is applied first. The request then gets the fault's own answer, a 401, or the route's
 * handler, and its record is stored with the status sent. RouteTable only collects routes, and
 * InstallOn can run once per listener. Each wrapper holds the ServerContext by reference and
 * copies its listener name, family and handler. Fault bodies come from httplib content providers
 * that make their bytes as they are sent.
 */
#include "tools/devserver/routes.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

namespace devserver {
namespace {

// Wall-clock milliseconds since the epoch, the scale the timestamp header is compared against.
long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Names are folded to lower case. A name seen twice becomes an array in the order met: two Accept
// headers give {"accept": [first, second]}.
nlohmann::json HeadersOf(const httplib::Headers& headers) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = object.find(key);
    if (it == object.end()) {
      object[key] = value;
    } else {
      if (!it->is_array()) *it = nlohmann::json::array({*it});
      it->push_back(value);
    }
  }
  return object;
}

RequestRecord RecordOf(const httplib::Request& request, const std::string& listener) {
  RequestRecord record;
  record.listener = listener;
  record.method = request.method;
  record.path = request.path;
  // A repeated query parameter keeps only the value met last.
  for (const auto& [name, value] : request.params) record.query[name] = value;
  record.headers = HeadersOf(request.headers);
  record.body = request.body;
  return record;
}

// The fault's own answer. A sized or paced body is made as it goes out, so an answer of any length
// costs no memory here, and a stop of the stand-in ends a slow one.
void AnswerFault(const FaultRule& fault, httplib::Response& response, FaultPlan& faults) {
  response.status = fault.status.value_or(200);
  const std::string padding(1000, 'p');  // one line a client takes, however many of them
  for (int64_t line = 0; line * static_cast<int64_t>(padding.size()) < fault.header_bytes; ++line) {
    response.set_header("X-Padding-" + std::to_string(line), padding);
  }
  const std::string body = fault.body.value_or(std::string());
  // With no size, no rate and no chunking, the fixed body is sent as it is.
  if (!fault.size && fault.rate == 0 && !fault.chunked) return response.set_content(body, fault.content_type);
  // An empty body becomes "x", so the modulo below never divides by zero.
  const std::string pattern = body.empty() ? std::string("x") : body;
  // With a rate in bytes per second, a chunk is a tenth of it (at least 1 byte) and is followed by
  // a pause of chunk*1000/rate ms. Rate 5000 gives 500-byte chunks with 100 ms pauses. Without a
  // rate, chunks are 65536 bytes with no pause.
  const int64_t chunk = fault.rate > 0 ? std::max<int64_t>(1, fault.rate / 10) : 65536;
  const auto pause = std::chrono::milliseconds(fault.rate > 0 ? chunk * 1000 / fault.rate : 0);
  if (fault.chunked) {
    // Its end is known only when it comes; without a size it never comes, and the body goes on
    // until the client leaves or the stand-in stops.
    response.set_chunked_content_provider(fault.content_type, [pattern, chunk, pause, size = fault.size, &faults](
                                                                  size_t offset, httplib::DataSink& sink) {
      // offset counts the bytes already sent, so the stream ends once it reaches size.
      if (size && static_cast<int64_t>(offset) >= *size) {
        sink.done();
        return true;
      }
      int64_t count = chunk;
      // The last chunk is cut so the total is exactly size.
      if (size) count = std::min<int64_t>(count, *size - static_cast<int64_t>(offset));
      std::string bytes(static_cast<size_t>(count), '\0');
      // The pattern is indexed by absolute offset, so it repeats seamlessly across chunk
      // boundaries.
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = pattern[(offset + i) % pattern.size()];
      if (!sink.write(bytes.data(), bytes.size())) return false;
      // Returning false makes httplib stop the response: here when the write fails or Delay
      // returns false.
      return faults.Delay(pause);
    });
    return;
  }
  // Without chunking, the length is fixed up front: the given size, or else the body's own length.
  const int64_t size = fault.size.value_or(static_cast<int64_t>(body.size()));
  response.set_content_provider(
      static_cast<size_t>(size), fault.content_type,
      [pattern, chunk, pause, &faults](size_t offset, size_t length, httplib::DataSink& sink) {
        // httplib asks for up to length bytes at offset. Writing at most one chunk per call puts a
        // pause between chunks.
        const size_t count = std::min(length, static_cast<size_t>(chunk));
        std::string bytes(count, '\0');
        for (size_t i = 0; i < count; ++i) bytes[i] = pattern[(offset + i) % pattern.size()];
        if (!sink.write(bytes.data(), bytes.size())) return false;
        if (pause.count() > 0) return faults.Delay(pause);
        return true;
      });
}

}  // namespace

// The HTTP status and the body's code are set separately, so a caller can send HTTP 200 with an
// error code.
void AnswerCode(httplib::Response& response, int status, int code, const std::string& message) {
  response.status = status;
  response.set_content(nlohmann::json{{"code", code}, {"msg", message}}.dump(), "application/json");
}

void RouteTable::Get(std::string pattern, RouteHandler handler) {
  routes_.push_back({false, std::move(pattern), SigningFamily::kUnsigned, std::move(handler)});
}

void RouteTable::Post(std::string pattern, SigningFamily family, RouteHandler handler) {
  routes_.push_back({true, std::move(pattern), family, std::move(handler)});
}

void RouteTable::InstallOn(httplib::Server& server, const std::string& listener, ServerContext& context) const {
  for (const Route& route : routes_) {
    // listener, family and handler are copied so the wrapper does not depend on this loop or its
    // arguments. context is held by reference.
    auto wrapped = [&context, listener, family = route.family, handler = route.handler](const httplib::Request& request,
                                                                                        httplib::Response& response) {
      // Begin comes first, so in_progress counts the request through any fault delay and the
      // handler.
      context.log.Begin();
      RequestRecord record = RecordOf(request, listener);
      // The verdict is worked out even when a fault answers, so the log shows what the signature
      // check found.
      record.verdict = CheckSignedRequest(request, family, context.config, NowMs());
      std::optional<FaultRule> fault = context.faults.Take(request.path, request.get_header_value("User-Agent"));
      if (fault && fault->delay_ms > 0) context.faults.Delay(std::chrono::milliseconds(fault->delay_ms));
      // A fault with its own answer wins over a failed signature, so it is served even to
      // mis-signed requests.
      if (fault && fault->Answers()) {
        AnswerFault(*fault, response, context.faults);
      } else if (record.verdict != "ok" && record.verdict != "unsigned") {
        AnswerCode(response, 401, 401, record.verdict);
      } else {
        handler(request, response, record);
      }
      // httplib's unset status of -1 is recorded as 200.
      record.status = response.status == -1 ? 200 : response.status;
      context.log.Add(std::move(record));
    };
    // Routes are registered in the order they were added to the table.
    if (route.post) {
      server.Post(route.pattern, wrapped);
    } else {
      server.Get(route.pattern, wrapped);
    }
  }
}

}  // namespace devserver
