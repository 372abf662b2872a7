// Measures the shared-memory channel side by side with an AF_UNIX SOCK_SEQPACKET socketpair, in one
// run, with a receiver in another process:
//   - one-way latency (p50, p99) through a held-open channel, for 16, 64, 300, 1024 and 4096 bytes:
//     each message answered before the next goes (the receiver is found still trying), and with a
//     pause of 2 ms before each message (the receiver is found asleep);
//   - messages per second for the same sizes, with one and with four receivers;
//   - throughput for 64 KiB and 1 MiB messages;
//   - CPU time of a receiver blocked for three seconds with nothing to receive.
//
//   - the IPC layer: one packet by ipc::Send and one query's round trip, beside AF_UNIX sockets of
//     the same shape (tools/bench_ipc/layer_bench.h).
//
//   bench_ipc [--quick] [--layer-only | --only=latency,awake,asleep,rate,large,idle]
//
// --only runs the channel parts named and not the layer's (latency is awake and asleep together).
// Runs in a temporary machine root. Exit status: 0 when the goals of the parts run are met (channel
// p50 latency within 1x of the socketpair's for every size up to 4 KiB in the latency runs made,
// 1 MiB throughput at least 0.5x, an idle receiver at most 1 ms of CPU in 3 s; always with
// --layer-only), 2 when one is missed, 1 when a step fails.
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ipc/shm_channel.h"
#include "tools/bench_ipc/bench_util.h"
#include "tools/bench_ipc/layer_bench.h"
#include "platform/core/machine_root.h"
#include "tools/bench_support/machine_root.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

// One end of a transport, in one process.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual bool Send(const void* data, size_t size) = 0;
  // The next message; empty when none came within a few seconds.
  virtual std::span<const uint8_t> Recv() = 0;
};

class ChannelEnd : public Endpoint {
 public:
  // A receiver joins before anything is sent to it; a sender waits for room rather than
  // overwriting, so no message is lost to a receiver that falls behind.
  ChannelEnd(const std::string& name, bool receiver) {
    channel_.Open(name, true);
    ok_ = channel_.Connect(receiver ? ipc::ShmChannel::kReceiver : ipc::ShmChannel::kSender);
  }
  bool ok() const { return ok_; }
  bool Send(const void* data, size_t size) override { return channel_.Send(5000, data, size); }
  std::span<const uint8_t> Recv() override {
    last_ = channel_.Recv(5000);
    return {last_.data(), last_.size()};
  }

 private:
  ipc::ShmChannel channel_;
  ipc::ShmBuffer last_;
  bool ok_ = false;
};

class SocketEnd : public Endpoint {
 public:
  explicit SocketEnd(int fd) : fd_(fd), buffer_(2 << 20) {
    struct timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~SocketEnd() override { ::close(fd_); }
  bool Send(const void* data, size_t size) override {
    return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }
  std::span<const uint8_t> Recv() override {
    ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    return {buffer_.data(), n > 0 ? static_cast<size_t>(n) : 0};
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
};

// A socketpair able to carry messages of `size` bytes (root may raise the buffers past the default).
bool SocketPair(int fds[2], size_t size) {
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return false;
  int want = static_cast<int>(std::max<size_t>(4 * size, 256 * 1024));
  for (int i = 0; i < 2; ++i) {
    if (::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUFFORCE, &want, sizeof want) != 0) {
      ::setsockopt(fds[i], SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    }
    if (::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0) {
      ::setsockopt(fds[i], SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    }
  }
  return true;
}

enum class Kind { kChannel, kSocket };
const char* KindName(Kind kind) { return kind == Kind::kChannel ? "channel" : "socketpair"; }

// --- one-way latency ---------------------------------------------------------------------------

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
};

Latency MeasureLatency(Kind kind, size_t size, int rounds, int pause_us) {
  const int warmup = rounds / 10;
  int fds[2] = {-1, -1};
  if (kind == Kind::kSocket && !SocketPair(fds, size)) {
    Fail("socketpair");
    return {};
  }
  Child child = Spawn([&](int out) {
    std::unique_ptr<Endpoint> in, pong;
    if (kind == Kind::kChannel) {
      auto r = std::make_unique<ChannelEnd>("lat", true);
      auto p = std::make_unique<ChannelEnd>("pong", false);
      if (!r->ok() || !p->ok()) ::_exit(2);
      in = std::move(r);
      pong = std::move(p);
    } else {
      ::close(fds[0]);
      in = std::make_unique<SocketEnd>(fds[1]);
    }
    char ready = 'r';
    WriteExact(out, &ready, 1);
    std::vector<double> samples;
    for (int i = 0; i < rounds + warmup; ++i) {
      std::span<const uint8_t> m = in->Recv();
      uint64_t arrived = NowNs();
      uint64_t sent = 0;
      if (m.size() != size) ::_exit(4);
      std::memcpy(&sent, m.data(), 8);
      if (i >= warmup) samples.push_back(static_cast<double>(arrived - sent) / 1000.0);
      (pong ? pong : in)->Send(m.data(), 16);
    }
    std::sort(samples.begin(), samples.end());
    Latency result{samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
    WriteExact(out, &result, sizeof result);
  });
  std::unique_ptr<Endpoint> out, pong;
  char ready;
  if (kind == Kind::kChannel) {
    auto p = std::make_unique<ChannelEnd>("pong", true);  // joins before the child can answer
    if (!ReadExact(child.from, &ready, 1)) Fail("latency receiver did not start");
    out = std::make_unique<ChannelEnd>("lat", false);
    pong = std::move(p);
  } else {
    ::close(fds[1]);
    out = std::make_unique<SocketEnd>(fds[0]);
    if (!ReadExact(child.from, &ready, 1)) Fail("latency receiver did not start");
  }
  std::vector<uint8_t> message(size, 0x5A);
  for (int i = 0; i < rounds + warmup && !Failed(); ++i) {
    if (pause_us > 0) ::usleep(static_cast<useconds_t>(pause_us));
    uint64_t now = NowNs();
    std::memcpy(message.data(), &now, 8);
    if (!out->Send(message.data(), size)) Fail("latency send");
    if ((pong ? pong : out)->Recv().size() != 16) Fail("latency answer");
  }
  Latency result;
  if (!ReadExact(child.from, &result, sizeof result)) Fail("latency result");
  Reap(child);
  return result;
}

// The run whose p50 is the median of the runs'.
Latency MedianRun(std::vector<Latency> runs) {
  std::sort(runs.begin(), runs.end(), [](const Latency& a, const Latency& b) { return a.p50_us < b.p50_us; });
  return runs[runs.size() / 2];
}

// --- messages per second ----------------------------------------------------------------------

// Messages per second from one sender to `receivers` receiving processes, each getting all `count`.
double MeasureRate(Kind kind, size_t size, int receivers, int count) {
  std::vector<Child> children;
  std::vector<std::unique_ptr<Endpoint>> outs;
  std::unique_ptr<ChannelEnd> channel_out;
  for (int r = 0; r < receivers; ++r) {
    int fds[2] = {-1, -1};
    if (kind == Kind::kSocket && !SocketPair(fds, size)) Fail("socketpair");
    children.push_back(Spawn([&](int out) {
      std::unique_ptr<Endpoint> in;
      if (kind == Kind::kChannel) {
        auto c = std::make_unique<ChannelEnd>("rate", true);
        if (!c->ok()) ::_exit(2);
        in = std::move(c);
      } else {
        ::close(fds[0]);
        in = std::make_unique<SocketEnd>(fds[1]);
      }
      char ready = 'r';
      WriteExact(out, &ready, 1);
      uint32_t got = 0;
      for (int i = 0; i < count; ++i) {
        if (in->Recv().size() == size) ++got;
      }
      WriteExact(out, &got, sizeof got);
    }));
    if (kind == Kind::kSocket) {
      ::close(fds[1]);
      outs.push_back(std::make_unique<SocketEnd>(fds[0]));
    }
    char ready;
    if (!ReadExact(children.back().from, &ready, 1)) Fail("receiver did not start");
  }
  if (kind == Kind::kChannel) channel_out = std::make_unique<ChannelEnd>("rate", false);
  std::vector<uint8_t> message(size, 0xA5);
  uint64_t start = NowNs();
  for (int i = 0; i < count && !Failed(); ++i) {
    if (channel_out) {
      if (!channel_out->Send(message.data(), size)) Fail("send");
    } else {
      for (auto& out : outs) {
        if (!out->Send(message.data(), size)) Fail("send");
      }
    }
  }
  for (auto& child : children) {
    uint32_t got = 0;
    if (!ReadExact(child.from, &got, sizeof got) || got != static_cast<uint32_t>(count)) {
      Fail(std::string(KindName(kind)) + ": a receiver got " + std::to_string(got) + " of " + std::to_string(count));
    }
  }
  double seconds = static_cast<double>(NowNs() - start) / 1e9;
  for (auto& child : children) Reap(child);
  return count / seconds;
}

// --- CPU of an idle receiver -------------------------------------------------------------------

// Milliseconds of CPU a receiver spends blocked for three seconds with nothing to receive.
double MeasureIdleCpu(Kind kind) {
  int fds[2] = {-1, -1};
  if (kind == Kind::kSocket && !SocketPair(fds, 64)) Fail("socketpair");
  Child child = Spawn([&](int out) {
    if (kind == Kind::kChannel) {
      ipc::ShmChannel channel;
      channel.Open("idle", true);
      if (!channel.Connect(ipc::ShmChannel::kReceiver)) ::_exit(2);
      struct rusage before;
      ::getrusage(RUSAGE_SELF, &before);
      uint64_t until = NowNs() + 3000000000ull;
      while (NowNs() < until) channel.Recv(1000);
      struct rusage after;
      ::getrusage(RUSAGE_SELF, &after);
      auto ms = [](const struct rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
      };
      double used = ms(after) - ms(before);
      WriteExact(out, &used, sizeof used);
    } else {
      ::close(fds[0]);
      SocketEnd in(fds[1]);
      struct rusage before, after;
      ::getrusage(RUSAGE_SELF, &before);
      struct timeval tv{1, 0};
      ::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      for (int i = 0; i < 3; ++i) in.Recv();
      ::getrusage(RUSAGE_SELF, &after);
      double used = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) *
                        1000.0 +
                    (after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec -
                     before.ru_stime.tv_usec) / 1000.0;
      WriteExact(out, &used, sizeof used);
    }
  });
  double used = -1;
  if (!ReadExact(child.from, &used, sizeof used)) Fail("idle receiver");
  // Held open until the receiver is done: a closed peer would end its waits at once.
  if (kind == Kind::kSocket) ::close(fds[0]);
  Reap(child);
  return used;
}

// Which parts of the channel's run to make, and how long.
struct ChannelRun {
  bool quick = false;
  bool awake = true;   // latency, receiver found still trying
  bool asleep = true;  // latency, receiver found asleep
  bool rate = true;
  bool large = true;
  bool idle = true;
};

// The channel's figures; true when every goal of the parts run is met.
bool RunChannelBenchmarks(const ChannelRun& run) {
  const int rounds = run.quick ? 2000 : 20000;
  const int count = run.quick ? 20000 : 200000;
  const size_t sizes[] = {16, 64, 300, 1024, 4096};
  bool latency_met = true;
  bool large_met = true;
  bool idle_met = true;

  for (int pause_us : {0, 2000}) {
    if (!(pause_us ? run.asleep : run.awake)) continue;
    std::printf(pause_us ? "\nOne-way latency, receiver asleep: 2 ms pause before each message (us)\n"
                         : "One-way latency, held-open channel, each message answered before the next (us)\n");
    std::printf("%8s %12s %12s %12s %12s %8s\n", "bytes", "channel p50", "channel p99", "socket p50", "socket p99",
                "p50 x");
    const int n = pause_us ? rounds / 10 : rounds;
    for (size_t size : sizes) {
      // Alternated, and the median run of each kept, so that a change of the host's load falls on
      // both alike.
      std::vector<Latency> shm_runs, sock_runs;
      for (int run_index = 0; run_index < (run.quick ? 1 : 3); ++run_index) {
        shm_runs.push_back(MeasureLatency(Kind::kChannel, size, n, pause_us));
        sock_runs.push_back(MeasureLatency(Kind::kSocket, size, n, pause_us));
      }
      Latency shm = MedianRun(shm_runs);
      Latency sock = MedianRun(sock_runs);
      double ratio = shm.p50_us / sock.p50_us;
      latency_met = latency_met && ratio <= 1.0;
      std::printf("%8zu %12.2f %12.2f %12.2f %12.2f %8.2f\n", size, shm.p50_us, shm.p99_us, sock.p50_us, sock.p99_us,
                  ratio);
    }
  }

  if (run.rate) {
    std::printf("\nMessages per second, one sender (thousands)\n");
    std::printf("%8s %14s %14s %14s %14s\n", "bytes", "channel x1", "socket x1", "channel x4", "socket x4");
    for (size_t size : sizes) {
      double c1 = MeasureRate(Kind::kChannel, size, 1, count);
      double s1 = MeasureRate(Kind::kSocket, size, 1, count);
      double c4 = MeasureRate(Kind::kChannel, size, 4, count);
      double s4 = MeasureRate(Kind::kSocket, size, 4, count);
      std::printf("%8zu %14.1f %14.1f %14.1f %14.1f\n", size, c1 / 1e3, s1 / 1e3, c4 / 1e3, s4 / 1e3);
    }
  }

  if (run.large) {
    std::printf("\nThroughput of large messages, one receiver (MB/s)\n");
    std::printf("%8s %14s %14s %8s\n", "bytes", "channel", "socket", "ratio");
    for (size_t size : {size_t{64} << 10, size_t{1} << 20}) {
      int n = static_cast<int>((run.quick ? 64ull << 20 : 512ull << 20) / size);
      double c = MeasureRate(Kind::kChannel, size, 1, n) * static_cast<double>(size) / 1e6;
      double s = MeasureRate(Kind::kSocket, size, 1, n) * static_cast<double>(size) / 1e6;
      if (size == size_t{1} << 20) large_met = c / s >= 0.5;
      std::printf("%8zu %14.1f %14.1f %8.2f\n", size, c, s, c / s);
    }
  }

  if (run.idle) {
    std::printf("\nCPU of a receiver blocked for 3 s with nothing to receive (ms)\n");
    std::printf("%14s %14s\n", "channel", "socket");
    const double channel = MeasureIdleCpu(Kind::kChannel);
    idle_met = channel <= 1.0;
    std::printf("%14.2f %14.2f\n", channel, MeasureIdleCpu(Kind::kSocket));
  }

  auto verdict = [](bool ran, bool met) { return !ran ? "not run" : met ? "met" : "missed"; };
  std::printf("\nGoals: channel p50 within 1x of the socketpair up to 4 KiB, awake and asleep: %s\n",
              verdict(run.awake || run.asleep, latency_met));
  std::printf("       1 MiB throughput at least 0.5x the socketpair's: %s\n", verdict(run.large, large_met));
  std::printf("       idle receiver at most 1 ms of CPU in 3 s: %s\n", verdict(run.idle, idle_met));
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) == 3) std::printf("Load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return latency_met && large_met && idle_met;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto has = [&](const char* option) { return std::find(args.begin(), args.end(), option) != args.end(); };
  ChannelRun run;
  run.quick = has("--quick");
  const bool layer_only = has("--layer-only");
  for (const std::string& arg : args) {
    if (arg.rfind("--only=", 0) != 0) continue;
    const std::string parts = "," + arg.substr(7) + ",";
    auto named = [&](const char* part) { return parts.find(std::string(",") + part + ",") != std::string::npos; };
    run.awake = named("latency") || named("awake");
    run.asleep = named("latency") || named("asleep");
    run.rate = named("rate");
    run.large = named("large");
    run.idle = named("idle");
  }
  std::string pattern = (fs::temp_directory_path() / "tessaro-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data()) || ::setenv("TESSARO_SYSROOT", pattern.c_str(), 1) != 0 ||
      !platform::InitMachineRoot(pattern)) {
    std::fprintf(stderr, "bench_ipc: cannot make a machine root\n");
    return 1;
  }
  const bool only = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--only=", 0) == 0; });
  const bool goal_met = layer_only || RunChannelBenchmarks(run);
  if (!only) RunLayerBenchmarks(run.quick, pattern);

  bench::RemoveMachineRoot(pattern);
  if (Failed()) return 1;
  return goal_met ? 0 : 2;
}
