// Measures the analytics client against the stand-in's analytics endpoint: the cost of Report on the
// calling thread (p50, p99), events per second from the first report to the last event the endpoint
// received, and the rate at which a stored backlog drains once the endpoint answers; then what one
// installer event costs its reporting thread with the installer's own parameters, getter by getter.
// Deliveries are counted from the endpoint's own record of the events it read, never from the
// client's queue, whose rows are not even stored yet when the first reports return.
//
//   bench_report [--events N] [--backlog N]
//
// It makes a machine root, starts tessaro-devserver on it (run it from the build folder's bin/ or
// with the programs beside it), and runs each phase in a process of its own, since the client's
// transport starts once per process. Exit status 0 when every phase finished, 1 otherwise.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/signet_client.h"
#include "report_sdk/report/transport_mgr.h"
#include "base/product_env.h"
#include "src/report/feedback.h"
#include "src/report/init_report.h"
#include "src/report/report_params.h"
#include "src/report/reporter.h"
#include "tools/bench_support/devserver_process.h"
#include "tools/bench_support/machine_root.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kDbFolder[] = "C:\\bench";
constexpr auto kPhaseLimit = std::chrono::minutes(10);

// Runs a program to its end; true when it exits with 0.
bool Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

report_sdk::SignetConfig BenchConfig(int32_t uploader_mode) {
  report_sdk::SignetConfig config = report_sdk::SignetConfigFromSettings();
  config.uploader_mode = uploader_mode;
  config.use_storage = 1;
  config.db_folder = kDbFolder;
  config.stop_wait_ms = 1000;
  return config;
}

int Rows(const fs::path& root) {
  const fs::path file = root / "drives" / "C" / "bench" / ("sc_" + BenchConfig(1).app_key + "_0e.db");
  if (!fs::exists(file)) return 0;
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY, 5000);
  return db.execAndGet("SELECT COUNT(*) FROM signet_events").getInt();
}

// What the endpoint has read since a phase began: its events file from the offset of the phase's
// start, each event once by its log id.
class EndpointEvents {
 public:
  explicit EndpointEvents(const fs::path& root) : file_(root / "analytics_events.jsonl") {
    std::error_code error;
    const uintmax_t size = fs::file_size(file_, error);
    offset_ = error ? 0 : static_cast<std::streamoff>(size);
  }

  // Reads what was appended since the last call; the count of distinct events so far.
  size_t Count() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) return log_ids_.size();
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (!event.is_object()) continue;
      if (log_ids_.insert(event.value("log_id", "")).second) {
        last_received_ms_ = std::max(last_received_ms_, event.value("received_ms", int64_t{0}));
      }
    }
    return log_ids_.size();
  }
  // When the endpoint read the latest new event (milliseconds since 1970).
  int64_t last_received_ms() const { return last_received_ms_; }

 private:
  fs::path file_;
  std::streamoff offset_ = 0;
  std::set<std::string> log_ids_;
  int64_t last_received_ms_ = 0;
};

// The calling thread's CPU time, the time it spent runnable on a run queue waiting for a processor
// (the scheduler's record, /proc/thread-self/schedstat) and its voluntary switches (getrusage),
// which are the times it blocked: on a lock, a file, a sleep.
struct ThreadTimes {
  double cpu_us = 0;
  double queued_us = 0;
  long blocked = 0;
};

class ThreadClock {
 public:
  ThreadClock() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~ThreadClock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ThreadClock(const ThreadClock&) = delete;
  ThreadClock& operator=(const ThreadClock&) = delete;

  ThreadTimes Now() const {
    ThreadTimes times;
    char text[128] = {};
    if (fd_ >= 0 && ::pread(fd_, text, sizeof text - 1, 0) > 0) {
      // The record's first figure, the CPU time, is brought up to date only at the scheduler's
      // ticks; the waits in the second are whole once the thread runs again.
      unsigned long long cpu_ns = 0, queued_ns = 0;
      if (std::sscanf(text, "%llu %llu", &cpu_ns, &queued_ns) == 2) times.queued_us = static_cast<double>(queued_ns) / 1e3;
    }
    timespec cpu = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    times.cpu_us = static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3;
    struct rusage usage = {};
    if (::getrusage(RUSAGE_THREAD, &usage) == 0) times.blocked = usage.ru_nvcsw;
    return times;
  }

 private:
  int fd_;
};

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits until the endpoint has read `count` events of the phase; the seconds from `since_ms` (wall
// clock) to the last of them, or a negative number past the limit.
double SecondsUntilReceived(EndpointEvents& endpoint, size_t count, int64_t since_ms) {
  const Clock::time_point start = Clock::now();
  while (endpoint.Count() < count) {
    if (Clock::now() - start > kPhaseLimit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return static_cast<double>(endpoint.last_received_ms() - since_ms) / 1000.0;
}

// Waits until the queue is empty, up to the limit.
bool WaitUntilEmpty(const fs::path& root) {
  const Clock::time_point start = Clock::now();
  while (Rows(root) > 0) {
    if (Clock::now() - start > kPhaseLimit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

report_sdk::SignetParams EventParams(int i) {
  return {{"state", std::to_string(i)}, {"type", "0"}, {"duration", "1234"}, {"error_code", "0"},
          {"display_name", "Tessaro"},  {"channel_id", "2000"}};
}

double Percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())))];
}

// Reports `events` events while the endpoint answers: Report's cost, then the time until the
// endpoint has read the last of them.
int LivePhase(const fs::path& root, int events) {
  EndpointEvents endpoint(root);
  report_sdk::SignetClient::InitSDK(BenchConfig(1));
  struct Call {
    double wall_us;
    ThreadTimes spent;
  };
  std::vector<Call> calls;
  calls.reserve(static_cast<size_t>(events));
  const ThreadClock thread_clock;
  const int64_t first_ms = WallMs();
  const Clock::time_point first = Clock::now();
  for (int i = 0; i < events; ++i) {
    const ThreadTimes times_before = thread_clock.Now();
    const Clock::time_point before = Clock::now();
    report_sdk::SignetClient::Report("installer_stage", EventParams(i));
    const double wall_us = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
    const ThreadTimes times_after = thread_clock.Now();
    calls.push_back({wall_us,
                     {times_after.cpu_us - times_before.cpu_us, times_after.queued_us - times_before.queued_us,
                      times_after.blocked - times_before.blocked}});
  }
  const double reported = std::chrono::duration<double>(Clock::now() - first).count();
  const double delivered = SecondsUntilReceived(endpoint, static_cast<size_t>(events), first_ms);
  const bool emptied = WaitUntilEmpty(root);
  report_sdk::TransportMgr::Instance().Stop();
  std::vector<double> costs, cpu_costs;
  for (const Call& call : calls) {
    costs.push_back(call.wall_us);
    cpu_costs.push_back(call.spent.cpu_us);
  }
  std::printf("Report on the calling thread: p50 %.0f us, p99 %.0f us, max %.0f us (%d events, %.2f s to report them all)\n",
              Percentile(costs, 0.50), Percentile(costs, 0.99), Percentile(costs, 1.0), events, reported);
  std::printf("  of it the thread's own CPU time: p50 %.0f us, p99 %.0f us, max %.0f us\n", Percentile(cpu_costs, 0.50),
              Percentile(cpu_costs, 0.99), Percentile(cpu_costs, 1.0));
  // The tail taken apart: what the slowest calls spent beyond their own CPU time.
  const double tail_from = Percentile(costs, 0.99);
  ThreadTimes tail;
  double tail_wall = 0;
  int tail_calls = 0;
  for (const Call& call : calls) {
    if (call.wall_us < tail_from) continue;
    ++tail_calls;
    tail_wall += call.wall_us;
    tail.cpu_us += call.spent.cpu_us;
    tail.queued_us += call.spent.queued_us;
    tail.blocked += call.spent.blocked;
  }
  if (tail_calls > 0) {
    const double n = tail_calls;
    std::printf("  the slowest 1%% (%d calls from %.0f us), on average: %.0f us wall = own CPU %.0f us + waiting for a "
                "processor %.0f us + blocked %.0f us (%.1f blocking waits per call)\n",
                tail_calls, tail_from, tail_wall / n, tail.cpu_us / n, tail.queued_us / n,
                std::max(0.0, tail_wall - tail.cpu_us - tail.queued_us) / n, static_cast<double>(tail.blocked) / n);
  }
  if (delivered < 0 || !emptied) {
    std::printf("delivery: %zu of %d events received within the limit%s\n", endpoint.Count(), events,
                emptied ? "" : ", queue not emptied");
    return 1;
  }
  std::printf("delivery: the endpoint read %d events in %.2f s from the first report: %.1f events/s\n", events,
              delivered, events / delivered);
  return 0;
}

// Stores `events` events with the uploader that delivers nothing, then stops.
int FillPhase(const fs::path& root, int events) {
  report_sdk::SignetClient::InitSDK(BenchConfig(0));
  for (int i = 0; i < events; ++i) report_sdk::SignetClient::Report("installer_stage", EventParams(i));
  while (Rows(root) < events) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  report_sdk::TransportMgr::Instance().Stop();
  return 0;
}

// Starts against the answering endpoint with the backlog stored; the time until the endpoint has
// read all of it.
int DrainPhase(const fs::path& root) {
  const int backlog = Rows(root);
  EndpointEvents endpoint(root);
  const int64_t start_ms = WallMs();
  report_sdk::SignetClient::InitSDK(BenchConfig(1));
  const double drained = SecondsUntilReceived(endpoint, static_cast<size_t>(backlog), start_ms);
  const bool emptied = WaitUntilEmpty(root);
  report_sdk::TransportMgr::Instance().Stop();
  if (drained < 0 || !emptied) {
    std::printf("backlog: %zu of %d stored events received within the limit%s\n", endpoint.Count(), backlog,
                emptied ? "" : ", queue not emptied");
    return 1;
  }
  std::printf("backlog drain: the endpoint read %d stored events in %.2f s: %.2f events/s\n", backlog, drained,
              backlog / drained);
  return 0;
}

double MicrosecondsPerCall(const std::function<void()>& call, int times) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < times; ++i) call();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / times;
}

// The installer's parameters: each getter's cost (every event calls them all), the fixed ones' once,
// then whole installer events through the reporter once it hands them over on the reporting thread.
int InstallerEventPhase(int events) {
  base::MultiInst::Instance().Init(u"Tessaro");
  report_sdk::SignetParams fixed;
  const double fixed_us = MicrosecondsPerCall([&] { param::InitFixedParams(fixed); }, 1);
  report_sdk::SignetParamGetters getters;
  param::InitVolatileParams(getters);
  std::vector<std::pair<double, std::string>> costs;
  double all_us = 0;
  for (const auto& [key, getter] : getters) {
    getter();  // the once-computed ones pay at their first call
    const double us = MicrosecondsPerCall([&getter] { getter(); }, 50);
    costs.emplace_back(us, key);
    all_us += us;
  }
  std::sort(costs.rbegin(), costs.rend());
  std::printf("installer parameters: fixed %.0f us once; %zu getters %.0f us per event, the costliest:", fixed_us,
              getters.size(), all_us);
  for (size_t i = 0; i < 6 && i < costs.size(); ++i) std::printf(" %s %.0f", costs[i].second.c_str(), costs[i].first);
  std::printf(" (us)\n");

  report::InitReport();
  for (int i = 0; i < 10; ++i) feedback::ReportInstallerStage(i, true, 0, 0, 0);  // the worker's events
  velmora_report::Reporter::GetInstance().DestroyWorker();  // from here on every event is direct
  std::vector<double> event_costs;
  for (int i = 0; i < events; ++i) {
    const Clock::time_point before = Clock::now();
    feedback::ReportInstallerStage(i, false, 0, 1234, 0);
    event_costs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
  }
  report_sdk::TransportMgr::Instance().Stop();
  std::printf("one installer event on its reporting thread (common and machine parameters, packing): p50 %.0f us, "
              "p99 %.0f us (%d events)\n",
              Percentile(event_costs, 0.50), Percentile(event_costs, 0.99), events);
  return 0;
}

// Runs a phase in a forked process (the parent has no threads).
bool InChild(const std::function<int()>& phase) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const int code = phase();
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int events = 2000;
  int backlog = 100;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--events") events = std::atoi(argv[i + 1]);
    if (option == "--backlog") backlog = std::atoi(argv[i + 1]);
  }
  const fs::path root = fs::temp_directory_path() / ("bench-report-" + std::to_string(getpid()));
  if (!Run({(bench::SelfDir() / "tessaro-machine").string(), "--root", root.string(), "init"})) {
    std::fprintf(stderr, "bench_report: cannot make the machine root\n");
    return 1;
  }
  setenv("TESSARO_SYSROOT", root.c_str(), 1);
  fs::create_directories(root / "drives" / "C" / "bench");
  int status = 0;
  {
    bench::DevserverProcess server;
    if (!server.Start(root)) {
      std::fprintf(stderr, "bench_report: the stand-in did not start\n");
      return 1;
    }
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("load average %s\n", load.c_str());
    std::printf("endpoint %s:%d, pool of %zu upload threads\n", BenchConfig(1).report_host.c_str(),
                BenchConfig(1).report_port, Signet::ThreadPool::PoolSize(std::thread::hardware_concurrency()));
    if (!InChild([&] { return LivePhase(root, events); })) status = 1;
    if (!InChild([&] { return FillPhase(root, backlog); })) status = 1;
    if (!InChild([&] { return DrainPhase(root); })) status = 1;
    if (!InChild([&] { return InstallerEventPhase(std::min(events, 500)); })) status = 1;
  }
  bench::RemoveMachineRoot(root);
  return status;
}
