/*
 * Answers test-control requests: each line is parsed as a JSON object, its "command" picks a
 * handler from a fixed table, and the handler acts through the Driver and returns an object with
 * "ok" and either an "error" text or its results. Handlers that name a window resolve it against
 * driver.Windows() at the moment of the request. Wait polls the window list until a class appears,
 * the deadline passes or RequestStop is set; RequestStop's mutex and condition variable let Stop
 * end such a wait early.
 */
#include "ui/test_control_protocol.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/no_destructor.h"
#include "platform/core/wide_text.h"
#include "ui/class_name.h"

namespace ui {
namespace {

using json = nlohmann::json;

// How often a "wait" looks at the windows again.
constexpr auto kWaitPoll = std::chrono::milliseconds(20);

json Failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }
json Success() { return {{"ok", true}}; }

// A request's text field; none when it is missing or not text.
std::optional<std::string> Text(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> Number(const json& request, const char* key) {
  auto it = request.find(key);
  // Only integer JSON numbers pass: 2.5 or "20" count as missing, so the handler reports a bad
  // request.
  if (it == request.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

// The window a request names: a handle, or a class name for the newest of this process's windows
// of that class.
struct Target {
  std::optional<WindowHandle> handle;
  std::string error;
};

Target FindWindow(const std::vector<WindowSummary>& windows, const json& name) {
  // A handle must be an unsigned JSON integer; a negative number or a float falls through to the
  // final error.
  if (name.is_number_unsigned()) {
    const uint64_t wanted = name.get<uint64_t>();
    for (const WindowSummary& window : windows) {
      if (window.handle == wanted) return {window.handle, {}};
    }
    return {std::nullopt, fmt::format("no window {}", wanted)};
  }
  if (name.is_string()) {
    const std::string class_name = name.get<std::string>();
    // Walked from the back, so the last listed window of the class is chosen; names are compared
    // with SameClassName rather than ==.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if (SameClassName(it->class_name, class_name)) return {it->handle, {}};
    }
    return {std::nullopt, "no window of class " + class_name};
  }
  return {std::nullopt, "bad request: \"window\" is a handle or a class name"};
}

Target RequestWindow(const json& request, Driver& driver) {
  auto it = request.find("window");
  if (it == request.end()) return {std::nullopt, "bad request: no \"window\""};
  return FindWindow(driver.Windows(), *it);
}

// ARGB as eight upper-case hex digits after '#', e.g. 0xFF00A0C8 becomes "#FF00A0C8".
std::string Colour(uint32_t argb) { return fmt::format("#{:08X}", argb); }

json Windows(const json&, Driver& driver, RequestStop&) {
  json list = json::array();
  for (const WindowSummary& window : driver.Windows()) {
    list.push_back({{"handle", window.handle},
                    {"class", window.class_name},
                    {"caption", platform::Utf16ToUtf8(window.caption)},
                    {"visible", window.visible},
                    {"modal", window.modal},
                    {"width", window.width},
                    {"height", window.height}});
  }
  return {{"ok", true}, {"windows", std::move(list)}};
}

json Click(const json& request, Driver& driver, RequestStop&) {
  // The window is resolved before "control" is read, so a request lacking both reports the window
  // error.
  Target target = RequestWindow(request, driver);
  if (!target.handle) return Failure(target.error);
  std::optional<std::string> control = Text(request, "control");
  if (!control) return Failure("bad request: no \"control\"");
  if (!driver.Click(*target.handle, *control)) {
    return Failure(fmt::format("{} in window {} was not clicked (missing, hidden or disabled)", *control, *target.handle));
  }
  return Success();
}

json Control(const json& request, Driver& driver, RequestStop&) {
  Target target = RequestWindow(request, driver);
  if (!target.handle) return Failure(target.error);
  std::optional<std::string> name = Text(request, "control");
  if (!name) return Failure("bad request: no \"control\"");
  std::optional<ControlState> state = driver.Control(*target.handle, *name);
  if (!state) return Failure(fmt::format("no control {} in window {}", *name, *target.handle));
  return {{"ok", true},
          {"control",
           {{"kind", state->kind},
            {"text", platform::Utf16ToUtf8(state->text)},
            {"visible", state->visible},
            {"shown", state->shown},
            {"enabled", state->enabled},
            {"selected", state->selected},
            {"value", state->value},
            {"text_color", Colour(state->text_color)},
            {"background_image", state->background_image}}}};
}

json Screenshot(const json& request, Driver& driver, RequestStop&) {
  Target target = RequestWindow(request, driver);
  if (!target.handle) return Failure(target.error);
  std::optional<std::string> path = Text(request, "path");
  // Only a path starting with '/' is accepted; "" and "shots/a.png" are refused before the driver
  // is called.
  if (!path || path->empty() || path->front() != '/') return Failure("bad request: \"path\" is an absolute file path");
  if (!driver.Screenshot(*target.handle, *path)) return Failure("no screenshot written to " + *path);
  return Success();
}

json Close(const json& request, Driver& driver, RequestStop&) {
  Target target = RequestWindow(request, driver);
  if (!target.handle) return Failure(target.error);
  if (!driver.RequestClose(*target.handle)) return Failure(fmt::format("window {} took no close request", *target.handle));
  return Success();
}

json Advance(const json& request, Driver& driver, RequestStop&) {
  std::optional<int64_t> ms = Number(request, "ms");
  // A negative count is refused and 0 is passed on; a false from AdvanceClock is reported as the
  // windows running on a real clock.
  if (!ms || *ms < 0) return Failure("bad request: \"ms\" is a count of milliseconds");
  if (!driver.AdvanceClock(std::chrono::milliseconds(*ms))) return Failure("the windows run on a real clock");
  return Success();
}

json Wait(const json& request, Driver& driver, RequestStop& stop) {
  std::optional<std::string> class_name = Text(request, "class");
  if (!class_name) return Failure("bad request: no \"class\"");
  std::optional<int64_t> timeout = Number(request, "timeout_ms");
  // timeout_ms must lie in 0..kMaxTestControlWaitMs; with 0 the window list is still looked at
  // once before the failure.
  if (!timeout || *timeout < 0 || *timeout > kMaxTestControlWaitMs) {
    return Failure(fmt::format("bad request: \"timeout_ms\" is from 0 to {}", kMaxTestControlWaitMs));
  }
  // The deadline and each sleep use base::CurrentClock(), the same clock RequestStop::WaitUntil
  // waits on.
  base::Clock& clock = base::CurrentClock();
  const auto deadline = clock.DeadlineAfter(std::chrono::milliseconds(*timeout));
  for (;;) {
    Target target = FindWindow(driver.Windows(), *class_name);
    if (target.handle) return {{"ok", true}, {"handle", *target.handle}};
    if (clock.Now() >= deadline) return Failure("no window of class " + *class_name + " in time");
    // Sleeps at most kWaitPoll and never past the deadline: with 50 ms left it wakes at 20, 40,
    // then 50. A true result from WaitUntil is taken as the channel stopping and ends the wait
    // with a failure.
    if (stop.WaitUntil(std::min(deadline, clock.DeadlineAfter(kWaitPoll)))) return Failure("the channel stops");
  }
}

using Command = json (*)(const json& request, Driver& driver, RequestStop& stop);

const std::map<std::string, Command, std::less<>>& Commands() {
  using Table = std::map<std::string, Command, std::less<>>;
  // Command names are matched exactly, letter case included; any other name gets "unknown
  // command".
  static const platform::NoDestructor<Table> commands(Table{
      {"windows", Windows}, {"click", Click},     {"control", Control}, {"screenshot", Screenshot},
      {"close", Close},     {"advance", Advance}, {"wait", Wait}});
  return *commands;
}

json Answer(std::string_view line, Driver& driver, RequestStop& stop) {
  platform::ParsedJson<json> parsed = platform::ParseJsonText(line);
  // A parse error comes back as a failure answer, so a malformed line still gets a reply.
  if (!parsed.ok()) return Failure("bad request: " + parsed.message);
  const json& request = parsed.value;
  if (!request.is_object()) return Failure("bad request: not a JSON object");
  std::optional<std::string> command = Text(request, "command");
  if (!command) return Failure("bad request: no \"command\"");
  auto it = Commands().find(*command);
  if (it == Commands().end()) return Failure("unknown command: " + *command);
  return it->second(request, driver, stop);
}

}  // namespace

void RequestStop::Stop() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex and notify comes after unlocking, so a waiter that checks
    // stopped_ under the same mutex cannot miss the change.
    stopped_ = true;
  }
  signal_.notify_all();
}

bool RequestStop::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool RequestStop::WaitUntil(base::Clock::TimePoint deadline) {
  std::unique_lock lock(mutex_);
  return base::CurrentClock().WaitUntil(signal_, lock, deadline, [&] { return stopped_; });
}

std::string AnswerTestControlRequest(std::string_view request, Driver& driver, RequestStop& stop) {
  // Text from the windows may hold what is not UTF-8 (a lone surrogate): it is replaced, not thrown.
  return Answer(request, driver, stop).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ui
