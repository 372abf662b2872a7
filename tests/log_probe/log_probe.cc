// A child process for the logger and report tests: the logger opens once per process, so each
// test runs its own probe against its own machine root. Steps, run in order:
//   log:before | log:after   one line that must not appear
//   open | open:other        Open("velmora_install") / a second Open under another name
//   close                    Close()
//   threads:N:M              N threads log M lines each ("worker <k> line <i>")
//   kinds                    lines of every argument kind, names from a method and lambdas
//   report:N:M               N threads report M events each
//   long:N                   one line "long " and N three-byte characters, then "after long"
// Each thread that logs prints "tid <who> <thread id>" on stdout.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/report.h"
#include "platform/core/thread_info.h"

namespace probe_ns {

struct Installer {
  void DownloadStageImpl(int stage) {
    TLOG("stage {}", stage);
    auto notify = [](bool done) { TLOG("done {}", done); };
    notify(true);
  }
};

}  // namespace probe_ns

namespace {

void PrintThread(const std::string& who) {
  std::printf("tid %s %u\n", who.c_str(), platform::CurrentThreadId());
  std::fflush(stdout);
}

void Kinds() {
  TLOG("NotifyStart");
  TLOG("text {} view {} c {}", std::string("a{b}c"), std::string_view("{}"), "{{");
  TLOG("{{literal}} {}", 7);
  TLOG("extra", 42);
  TLOG("flags {} {}", true, false);
  TLOG("ptr {}", reinterpret_cast<int*>(0x1f));
  TLOG("ints {} {} {}", -5, 4294967295u, 18446744073709551615ull);
  TLOG("double {}", 0.1);
  TLOG("code 0x{:X}", 0xc0000005u);
  TLOG("too few {} {}", 1);
  TLOG("six {}{}{}{}{}{}", 1, 2, 3, 4, 5, 6);
  probe_ns::Installer().DownloadStageImpl(3);
}

void Threads(int threads, int lines) {
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([k, lines] {
      PrintThread(std::to_string(k));
      for (int i = 0; i < lines; ++i) TLOG("worker {} line {}", k, i);
    });
  }
  for (auto& worker : workers) worker.join();
}

void Reports(int threads, int events) {
  std::vector<std::thread> workers;
  const std::string payload(3000, 'x');
  for (int k = 0; k < threads; ++k) {
    workers.emplace_back([k, events, &payload] {
      for (int i = 0; i < events; ++i) {
        base::Report("probe_event", {{"pid", std::to_string(platform::CurrentProcessId())},
                                     {"thread", std::to_string(k)},
                                     {"seq", std::to_string(i)},
                                     {"payload", payload}});
      }
    });
  }
  for (auto& worker : workers) worker.join();
}

// "threads:4:100" -> {4, 100}
std::pair<int, int> TwoNumbers(const std::string& step) {
  size_t first = step.find(':');
  size_t second = step.find(':', first + 1);
  return {std::atoi(step.substr(first + 1, second - first - 1).c_str()), std::atoi(step.substr(second + 1).c_str())};
}

}  // namespace

int main(int argc, char** argv) {
  PrintThread("main");
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "log:before") {
      TLOG("before open");
    } else if (step == "log:after") {
      TLOG("after close");
    } else if (step == "open") {
      base::Logger::Instance().Open("velmora_install", std::ios::app);
    } else if (step == "open:other") {
      base::Logger::Instance().Open("other_name", std::ios::app);
    } else if (step == "close") {
      base::Logger::Instance().Close();
    } else if (step.starts_with("threads:")) {
      auto [threads, lines] = TwoNumbers(step);
      Threads(threads, lines);
    } else if (step == "kinds") {
      Kinds();
    } else if (step.starts_with("long:")) {
      std::string text;
      for (long n = std::atol(step.c_str() + 5); n > 0; --n) text += "\xe4\xb8\xad";
      TLOG("long {}", text);
      TLOG("after long");
    } else if (step.starts_with("report:")) {
      auto [threads, events] = TwoNumbers(step);
      Reports(threads, events);
    } else {
      std::fprintf(stderr, "unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
