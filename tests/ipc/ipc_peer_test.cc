// Two processes on the IPC layer: this test process and tessaro-ipc-peer standing in for the app
// store, its SDK or another installer.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "base/text_conv.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "ipc/channel_wrapper.h"
#include "ipc/shm_channel.h"
#include "platform/objects/named_object.h"
#include "tests/ipc/ipc_test_inbox.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/platform/objects/shm_files.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BinPath;
using testing_support::ChildProcess;
using testing_support::ShmFilesOfRoot;
using testing_support::TempMachineRoot;

namespace {

// A peer that has joined IPC (its "ready" line read), or null.
std::unique_ptr<ChildProcess> StartPeer(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), BinPath("tessaro-ipc-peer").string());
  auto peer = ChildProcess::Spawn(args, env);
  if (!peer || !peer->WaitForLine("ready")) return nullptr;
  return peer;
}

// What the transport says on the console when a wait finds a lock that a killed peer held.
constexpr char kAbandonedLine[] = "fail WaitForSingleObject[0]: WAIT_ABANDONED, try again.";

// Runs a peer that sends or asks and ends; its result line (after the transport's console lines of
// an abandoned lock, if any).
json PeerResult(std::vector<std::string> args) {
  auto peer = StartPeer(std::move(args));
  std::string line;
  do {
    if (!peer || !peer->ReadLine(&line)) return nullptr;
  } while (line == kAbandonedLine);
  peer->Wait();
  return json::parse(line, nullptr, false);
}

// Ends a listening peer as a person would, with SIGTERM; its exit code.
int Stop(ChildProcess& peer) {
  peer.Kill(SIGTERM);
  return peer.Wait();
}

std::string StoredByPeer(const char16_t* name) {
  return base::WideToUtf8(
      base::reg::GetString(base::reg::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", name, u"<none>"));
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(IpcPeer, TheStoreRecordsWhatTheInstallerSendsToTheLetter) {
  TempMachineRoot root;
  auto store = StartPeer({"--type", "40001"});
  ASSERT_NE(store, nullptr);
  IpcContext installer;
  Init(installer, VezkInstaller);
  auto packet = std::make_shared<IpcPacket>(VezkInstaller, VezkAppstore, kMsgPseudoProtocol,
                                            json{{"content", "tessaro://install?app=\xE6\xB5\x8B"}}, true);
  ASSERT_TRUE(Send(installer, packet));
  std::string line;
  ASSERT_TRUE(store->ReadLine(&line));
  EXPECT_EQ(line, PacketText(*packet));

  // And so does a second peer that plays the installer.
  json sent = PeerResult({"--type", "10008", "--send", "40001", "10003", "{\"content\":\"x\"}"});
  ASSERT_TRUE(sent.is_object());
  EXPECT_EQ(sent["sent"], true);
  ASSERT_TRUE(store->ReadLine(&line));
  EXPECT_EQ(line, sent["packet"]);
  EXPECT_EQ(Stop(*store), 0);
}

TEST(IpcPeer, TheInstallerHandlesWhatTheSdkSends) {
  TempMachineRoot root;
  ipc_test::Inbox inbox;
  IpcContext installer;
  installer.messages().Register({kMsgInstallCtrl, inbox.Handler()});
  Init(installer, VezkInstaller);
  json sent = PeerResult({"--type", "20001", "--send", "10008", "50002", "{\"ctrl\":2}"});
  ASSERT_EQ(sent["sent"], true);
  ASSERT_TRUE(inbox.WaitFor(1));
  std::shared_ptr<IpcPacket> got = inbox.packets()[0];
  EXPECT_EQ(PacketText(*got), sent["packet"]);
  EXPECT_EQ(got->from, VezkPczqvSdk);
  EXPECT_EQ(got->data, json({{"ctrl", 2}}));

  // Addressed to another process of the type: dropped.
  sent = PeerResult({"--type", "20001", "--send", "10008", "50002", "{\"ctrl\":3}", "--to-pid", "1"});
  ASSERT_EQ(sent["sent"], true);
  sent = PeerResult({"--type", "20001", "--send", "10008", "50002", "{\"ctrl\":4}"});
  ASSERT_TRUE(inbox.WaitFor(2));
  Uninit(installer, false);
  ASSERT_EQ(inbox.packets().size(), 2u);
  EXPECT_EQ(inbox.packets()[1]->data, json({{"ctrl", 4}}));
}

TEST(IpcPeer, QueriesAnsweredUnansweredAndCutShort) {
  TempMachineRoot root;
  auto store = StartPeer({"--type", "40001", "--answer", "1={\"state\":true,\"webview_loaded\":false}"});
  ASSERT_NE(store, nullptr);
  IpcContext installer;
  Init(installer, VezkInstaller);

  // A query past its time-out yields nothing, so an answer is one that came in time.
  std::optional<json> state = IpcQuerier::Query(installer, VezkAppstore, kQueryStoreState, nullptr, 30000).get();
  ASSERT_TRUE(state) << "answered within its time-out";
  EXPECT_EQ(*state, json({{"state", true}, {"webview_loaded", false}}));

  auto start = std::chrono::steady_clock::now();
  QueryResult unanswered = IpcQuerier::DoQuery(installer, VezkAppstore, static_cast<QueryId>(2), nullptr, 500);
  EXPECT_EQ(unanswered.status, kQueryTimedOut);
  EXPECT_GE(MsSince(start), 500);

  std::string line;
  for (int query_id : {1, 2}) {
    ASSERT_TRUE(store->ReadLine(&line));
    std::shared_ptr<IpcPacket> request = ParsePacket(line);
    ASSERT_NE(request, nullptr) << line;
    EXPECT_EQ(request->data, json({{"data", nullptr}, {"query_id", query_id}}));
  }

  auto cut_short = std::async(std::launch::async, [&installer] {
    return IpcQuerier::DoQuery(installer, VezkAppstore, static_cast<QueryId>(3), nullptr, 60000);
  });
  ASSERT_TRUE(store->ReadLine(&line)) << "the request of the query that Uninit cuts short";
  start = std::chrono::steady_clock::now();
  Uninit(installer, false);
  ASSERT_EQ(cut_short.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(cut_short.get().status, kQueryStopping);
  EXPECT_LT(MsSince(start), 5000);
  EXPECT_EQ(Stop(*store), 0);
}

TEST(IpcPeer, AStoreThatIsNotElevatedIsReachedInTheSession) {
  TempMachineRoot root;
  auto store = StartPeer({"--type", "40001"}, {"TESSARO_NOT_ELEVATED=1"});
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(IsClientAlive(VezkAppstore, true));
  EXPECT_TRUE(IsClientAlive(VezkAppstore, false));
  IpcContext installer;
  auto packet = std::make_shared<IpcPacket>(VezkInstaller, VezkAppstore, kMsgShowStore,
                                            json{{"show_main_window", true}, {"show_tray", true}}, false);
  ASSERT_TRUE(Send(installer, packet));
  std::string line;
  ASSERT_TRUE(store->ReadLine(&line));
  EXPECT_EQ(line, PacketText(*packet));
  EXPECT_EQ(Stop(*store), 0);
}

TEST(IpcPeer, StatisticsAddUpOverRuns) {
  TempMachineRoot root;
  auto store = StartPeer({"--type", "40001", "--save-stats"});
  ASSERT_NE(store, nullptr);
  for (int run = 0; run < 2; ++run) {
    json sent = PeerResult({"--type", "10008", "--save-stats", "--send", "40001", "10003", "{}"});
    EXPECT_EQ(sent["sent"], true) << run;
  }
  json refused = PeerResult({"--type", "10008", "--save-stats", "--send", "10006", "1", "{}"});
  EXPECT_EQ(refused["sent"], false) << "nobody announced as 10006";
  std::string line;
  ASSERT_TRUE(store->ReadLine(&line));
  ASSERT_TRUE(store->ReadLine(&line));
  EXPECT_EQ(Stop(*store), 0);
  EXPECT_EQ(StoredByPeer(u"ipc_send_analysis"),
            "[[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"success\":2,\"total\":2}]]");
  const std::string recv = StoredByPeer(u"ipc_recv_analysis");
  EXPECT_TRUE(recv.starts_with("[[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"avg_cost\":")) << recv;
  EXPECT_TRUE(recv.ends_with(",\"total\":2}]]")) << recv;
}

TEST(IpcPeer, CommandLinesItDoesNotTake) {
  TempMachineRoot root;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--type", "store"},
      {"--type", "40001", "--answer", "1"},
      {"--type", "40001", "--answer", "x={}"},
      {"--type", "40001", "--answer", "1={"},
      {"--type", "10008", "--send", "40001", "10003"},
      {"--type", "10008", "--send", "40001", "10003", "not json"},
      {"--type", "10008", "--query", "40001", "1", "null"},
      {"--type", "10008", "--send", "40001", "1", "{}", "--query", "40001", "1", "null", "100"},
      {"--type", "10008", "--uac", "yes"},
      {"--type", "10008", "--bogus"},
      {"--type", "40001", "--play", "[{"},
      {"--type", "40001", "--play", "@/nonexistent/script.json"},
      {"--type", "40001", "--play", R"([{"hello": 1}])"},
      {"--type", "40001", "--play", R"([{"app_install": {"pkgname": "p", "percents": [2]}}])"},
      {"--type", "40001", "--on-protocol", "openDeviceCheck"},
      {"--type", "40001", "--on-protocol", "openDeviceCheck", R"([{"env_check": {}}])"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {BinPath("tessaro-ipc-peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto peer = ChildProcess::Spawn(argv);
    ASSERT_NE(peer, nullptr);
    std::string line;
    EXPECT_FALSE(peer->ReadLine(&line, 5000)) << "joined anyway: " << line;
    EXPECT_EQ(peer->Wait(), 2) << testing::PrintToString(args);
  }
}

// A long message travels in a shared chunk. Its sender may end before anyone reads it (the SDK sends
// and exits at once): the chunk's region then outlives its last holder until the message is read.
TEST(IpcPeer, ALongMessageOutlivesItsSender) {
  for (size_t size : {65, 4000, 70000}) {
    SCOPED_TRACE(size);
    TempMachineRoot root;
    ShmChannel installer;
    installer.Open("VezkInstaller", true);
    ASSERT_TRUE(installer.Connect(ShmChannel::kReceiver));
    const json data = {{"ctrl", 2}, {"pad", std::string(size, 'x')}};
    json sent = PeerResult({"--type", "20001", "--send", "10008", "50002", data.dump()});
    ASSERT_EQ(sent["sent"], true);  // the peer has ended
    EXPECT_EQ(ReceivedText(installer.Recv(10000)), sent["packet"].get<std::string>());
  }
}

// What a peer held goes with it: at once when it ends, at the root's next use when it is killed.
TEST(IpcPeer, NothingOfAPeerStaysInDevShm) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempMachineRoot root;
    auto store = StartPeer({"--type", "40001"});
    ASSERT_NE(store, nullptr);
    json sent = PeerResult({"--type", "10008", "--send", "40001", "10003",
                            json{{"content", std::string(3000, 'u')}}.dump()});
    ASSERT_EQ(sent["sent"], true);
    std::string line;
    ASSERT_TRUE(store->ReadLine(&line));
    EXPECT_EQ(line, sent["packet"]);
    store->Kill(signal);
    store->Wait();
    if (signal == SIGKILL) {
      EXPECT_FALSE(ShmFilesOfRoot().empty()) << "a killed process lets go, but cannot remove";
      json next = PeerResult({"--type", "10008", "--send", "40001", "10003", "{}"});
      EXPECT_EQ(next["sent"], false) << "nobody announces 40001";
    }
    EXPECT_EQ(ShmFilesOfRoot(), std::set<std::string>());
  }
}

// Sends keep the channel to the store open; a store that ends and starts again is reached through it.
TEST(IpcPeer, ARestartedPeerIsReachedThroughTheHeldChannel) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempMachineRoot root;
    IpcContext installer;
    auto packet = std::make_shared<IpcPacket>(VezkInstaller, VezkAppstore, kMsgPseudoProtocol,
                                              json{{"content", "tessaro://x"}}, false);
    for (int run = 0; run < 2; ++run) {
      auto store = StartPeer({"--type", "40001"});
      ASSERT_NE(store, nullptr) << run;
      ASSERT_TRUE(Send(installer, packet)) << run;
      // A peer killed while it held the channel's lock leaves it abandoned: the next peer's wait
      // says so on the console, as the transport does, before the packet comes.
      std::vector<std::string> before;
      ASSERT_TRUE(store->WaitForLine(PacketText(*packet), 10000, &before)) << run;
      for (const std::string& line : before) {
        EXPECT_EQ(line, kAbandonedLine) << run;
      }
      store->Kill(signal);
      store->Wait();
    }
    Uninit(installer, false);
  }
}

// Another account that takes the names of a peer's channel first: the peer does not join.
TEST(IpcPeer, APeerWhoseChannelCannotBeOpenedSaysSoInsteadOfReady) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
  TempMachineRoot root;
  // The files of the store's channel, learnt by receiving on it once (what stays open afterwards
  // is not the channel's).
  const std::set<std::string> before = ShmFilesOfRoot();
  std::set<std::string> channel_files;
  {
    ShmChannel channel;
    channel.Open("VezkAppstore", true);
    ASSERT_TRUE(channel.Connect(ShmChannel::kReceiver));
    channel.Recv(1);
    channel_files = ShmFilesOfRoot();
  }
  for (const std::set<std::string>& other : {before, ShmFilesOfRoot()}) {
    for (const std::string& file : other) channel_files.erase(file);
  }
  ASSERT_EQ(channel_files.size(), 5u) << "the queue, the message counter and the read waiter's three objects";
  for (const std::string& file : channel_files) {
    std::ofstream(file) << std::string(8192, 's');
    ASSERT_EQ(::chown(file.c_str(), 65533, 65533), 0);
  }
  auto peer = ChildProcess::Spawn({BinPath("tessaro-ipc-peer").string(), "--type", "40001"}, {},
                                  testing_support::ChildStderr::kCapture);
  std::string out, err;
  ASSERT_TRUE(peer->ReadToEnd(&out, &err));
  EXPECT_EQ(out, "") << "no ready";
  EXPECT_NE(err.find("is not an object of the machine's user; not used"), std::string::npos) << err;
  EXPECT_NE(err.find("cannot join IPC as 40001"), std::string::npos) << err;
  EXPECT_EQ(peer->Wait(), 3);
  for (const std::string& file : channel_files) std::filesystem::remove(file);
}
