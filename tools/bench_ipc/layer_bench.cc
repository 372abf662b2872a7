/*
 * Measures the IPC layer beside a plain AF_UNIX stream socket doing the same work, with a forked
 * child that receives or answers while the parent sends or asks. For packets, the child stamps
 * each arrival against the send time carried in the packet and acknowledges on a second pipe, so
 * the parent sends the next packet only after the handler ran; the child's percentiles return on
 * the Spawn pipe. For queries, the parent times each round trip and checks the answer against
 * kStoreState. Each measurement waits for the child's ready byte before its first send.
 */
#include "tools/bench_ipc/layer_bench.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "tools/bench_ipc/bench_util.h"

namespace bench {
namespace {

using nlohmann::json;

// The one answer both query paths give; every reply is compared to it.
const json kStoreState = {{"state", true}, {"webview_loaded", true}};

// --- AF_UNIX baseline -------------------------------------------------------------------------

sockaddr_un SocketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most sizeof(sun_path) - 1 bytes are copied into the zeroed struct, so a longer path is cut
  // short but stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

int Listen(const std::string& path) {
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = SocketAddress(path);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    return -1;
  }
  return fd;
}

int Connect(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = SocketAddress(path);
  // When socket itself fails, fd is already -1 and is returned as it is.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, so the loop ends
    // with false.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string text;
  char chunk[4096];
  // Messages carry no length, so the peer closing its end is what marks the end of one.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  return text;
}

// The packet both paths carry: a 10003 hand-off stamped with `t`. The baseline sends the text that
// ipc::Send would write.
std::shared_ptr<ipc::IpcPacket> HandOff(uint64_t t) {
  return std::make_shared<ipc::IpcPacket>(
      ipc::VezkInstaller, ipc::VezkAppstore, ipc::kMsgPseudoProtocol,
      json{{"content", "tessaro://install?app=com.example.game&from=1002"}, {"t", t}}, false);
}

// --- one packet ---------------------------------------------------------------------------------

// One-way time (sent until the handler runs) and the sender's call, p50/p99.
struct PacketFigures {
  Percentiles one_way;
  Percentiles call;
};

// A receiver in a child process takes `rounds` packets and acknowledges each on a pipe once its
// handler runs, so that no two packets overlap.
PacketFigures MeasureSend(int rounds, bool baseline, const std::string& socket_path) {
  // Acknowledgements go on their own pipe, leaving the Spawn pipe for the ready byte and the final
  // percentiles only.
  int acks[2];
  if (::pipe(acks) != 0) {
    Fail("pipe");
    return {};
  }
  Child child = Spawn([&](int out) {
    ::close(acks[0]);
    std::vector<double> samples;
    auto arrived = [&](const std::string& text) {
      // Taken before parsing, so parse time is left out; CLOCK_MONOTONIC is system-wide, so the
      // sender's stamp compares across processes.
      const uint64_t now = NowNs();
      json packet = json::parse(text, nullptr, false);
      if (packet.is_discarded()) ::_exit(4);
      // A packet stamped 5000000 ns and handled at 5042500 ns gives a sample of 42.5 us.
      samples.push_back(static_cast<double>(now - packet["data"]["t"].get<uint64_t>()) / 1000.0);
      char ack = 'a';
      WriteExact(acks[1], &ack, 1);
    };
    char ready = 'r';
    if (baseline) {
      int listener = Listen(socket_path);
      if (listener < 0) ::_exit(2);
      WriteExact(out, &ready, 1);
      for (int i = 0; i < rounds; ++i) {
        // One connection per round: the sender closes after sending, which ends ReadToEnd.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string text = ReadToEnd(fd);
        ::close(fd);
        arrived(text);
      }
    } else {
      ipc::IpcContext& context = ipc::IpcContext::Instance();
      std::mutex mutex;
      std::condition_variable all_in;
      // The mutex guards `samples`, which this handler fills and the waiting thread below reads.
      context.messages().Register({ipc::kMsgPseudoProtocol, [&](std::shared_ptr<ipc::IpcPacket> packet) {
                                     std::lock_guard lock(mutex);
                                     arrived(ipc::PacketText(*packet));
                                     all_in.notify_all();
                                     return true;
                                   }});
      // Registered before Init, and ready written only after, so no packet is sent before the
      // receiver can dispatch it.
      ipc::Init(context, ipc::VezkAppstore);
      WriteExact(out, &ready, 1);
      {
        std::unique_lock lock(mutex);
        all_in.wait(lock, [&] { return samples.size() >= static_cast<size_t>(rounds); });
      }
      ipc::Uninit(context, false);
    }
    Percentiles p = Summarise(samples);
    WriteExact(out, &p, sizeof p);
  });
  ::close(acks[1]);
  char ready;
  if (!ReadExact(child.from, &ready, 1)) Fail("packet receiver did not start");
  ipc::IpcContext sender;
  std::vector<double> calls;
  for (int i = 0; i < rounds && !Failed(); ++i) {
    // One stamp serves as the packet's send time and as the start of the call, so call time covers
    // building, connecting, sending and closing.
    const uint64_t start = NowNs();
    bool ok;
    if (baseline) {
      int fd = Connect(socket_path);
      ok = fd >= 0 && SendAll(fd, ipc::PacketText(*HandOff(start)));
      if (fd >= 0) ::close(fd);
    } else {
      ok = ipc::Send(sender, HandOff(start));
    }
    calls.push_back(static_cast<double>(NowNs() - start) / 1000.0);
    char ack;
    if (!ok) Fail("packet not sent");
    // Waiting for the acknowledgement keeps packets from overlapping, so each one-way sample is of
    // a packet alone.
    if (!ReadExact(acks[0], &ack, 1)) Fail("packet not acknowledged");
  }
  PacketFigures figures;
  if (!ReadExact(child.from, &figures.one_way, sizeof figures.one_way)) Fail("packet result");
  figures.call = Summarise(calls);
  ::close(acks[0]);
  Reap(child);
  return figures;
}

// --- one query ----------------------------------------------------------------------------------

Percentiles MeasureQuery(int rounds, bool baseline, const std::string& socket_path) {
  int stop[2];
  if (::pipe(stop) != 0) {
    Fail("pipe");
    return {};
  }
  Child child = Spawn([&](int out) {
    ::close(stop[1]);
    char ready = 'r';
    if (baseline) {
      int listener = Listen(socket_path);
      if (listener < 0) ::_exit(2);
      WriteExact(out, &ready, 1);
      for (int i = 0; i < rounds; ++i) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        json request = json::parse(ReadToEnd(fd), nullptr, false);
        if (request.is_discarded()) ::_exit(4);
        SendAll(fd, kStoreState.dump());
        ::close(fd);
      }
    } else {
      ipc::IpcContext& context = ipc::IpcContext::Instance();
      context.queries().Register({ipc::kQueryStoreState, [](const json&) { return kStoreState; }});
      ipc::Init(context, ipc::VezkAppstore);
      WriteExact(out, &ready, 1);
      char end;
      // The parent never writes to this pipe; the read returns when it closes stop[1] after its
      // last round.
      ReadExact(stop[0], &end, 1);  // until the asker closes its end
      ipc::Uninit(context, false);
    }
  });
  ::close(stop[0]);
  char ready;
  if (!ReadExact(child.from, &ready, 1)) Fail("query answerer did not start");
  ipc::IpcContext asker;
  std::vector<double> samples;
  for (int i = 0; i < rounds && !Failed(); ++i) {
    const uint64_t start = NowNs();
    json answer;
    if (baseline) {
      int fd = Connect(socket_path);
      // Shutting down the write side ends the answerer's ReadToEnd while the socket stays open for
      // the reply.
      if (fd >= 0 && SendAll(fd, json{{"data", nullptr}, {"query_id", 1}}.dump())) {
        ::shutdown(fd, SHUT_WR);
        answer = json::parse(ReadToEnd(fd), nullptr, false);
      }
      if (fd >= 0) ::close(fd);
    } else {
      ipc::QueryResult result = ipc::IpcQuerier::DoQuery(asker, ipc::VezkAppstore, ipc::kQueryStoreState, nullptr, 1000);
      answer = result.answer;
    }
    samples.push_back(static_cast<double>(NowNs() - start) / 1000.0);
    // A failed connect or parse leaves `answer` null or discarded, which differs from kStoreState
    // and so fails the run.
    if (answer != kStoreState) Fail("query not answered");
  }
  ::close(stop[1]);
  Reap(child);
  return Summarise(samples);
}

}  // namespace

void RunLayerBenchmarks(bool quick, const std::string& socket_dir) {
  // Quick runs make 300 rounds per measurement, full runs 3000.
  const int rounds = quick ? 300 : 3000;
  const std::string socket_path = socket_dir + "/baseline.sock";

  std::printf("\nOne packet, a new connection each time (us)\n");
  std::printf("%-34s %10s %10s %10s %10s\n", "", "one-way p50", "p99", "call p50", "p99");
  // Only the baseline measurements use socket_path.
  PacketFigures ipc_send = MeasureSend(rounds, false, socket_path);
  PacketFigures unix_send = MeasureSend(rounds, true, socket_path);
  std::printf("%-34s %10.1f %10.1f %10.1f %10.1f\n", "ipc::Send, dispatched to a handler", ipc_send.one_way.p50_us,
              ipc_send.one_way.p99_us, ipc_send.call.p50_us, ipc_send.call.p99_us);
  std::printf("%-34s %10.1f %10.1f %10.1f %10.1f\n", "AF_UNIX connect, send, close", unix_send.one_way.p50_us,
              unix_send.one_way.p99_us, unix_send.call.p50_us, unix_send.call.p99_us);

  std::printf("\nOne query's round trip (us)\n");
  std::printf("%-34s %10s %10s\n", "", "p50", "p99");
  Percentiles ipc_query = MeasureQuery(rounds, false, socket_path);
  Percentiles unix_query = MeasureQuery(rounds, true, socket_path);
  std::printf("%-34s %10.1f %10.1f\n", "ipc query, answered by a handler", ipc_query.p50_us, ipc_query.p99_us);
  std::printf("%-34s %10.1f %10.1f\n", "AF_UNIX connect, ask, answer, close", unix_query.p50_us, unix_query.p99_us);
  ::unlink(socket_path.c_str());
}

}  // namespace bench
