// Stand-ins end with what started them, however it ends: the services, the IPC peer, the store the
// installer starts, the X server and the installer itself outlive neither a killed parent nor the
// machine root they run in; and a stand-in started on a thread that has since ended lives on.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/objects/named_mutex.h"
#include "platform/objects/named_object.h"
#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/devserver.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/ui_test_client.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

constexpr char16_t kLifetimeStore[] = u"C:\\Program Files\\Tessaro\\Application\\Tessaro.exe";

// A stand-in started in a parent that the test kills, and what keeps it running there.
struct StartedStandIn {
  pid_t pid = -1;
  std::shared_ptr<void> keep;
  std::string why_not;  // why it cannot run on this machine
};

StartedStandIn Kept(std::unique_ptr<ChildProcess> child) {
  StartedStandIn started;
  started.pid = child->pid();
  started.keep = std::move(child);
  return started;
}

// Starts the store as the installer does, listening on IPC until it is stopped.
platform::SpawnResult StartStore() {
  testing_support::InstallProgram(kLifetimeStore);
  testing_support::DescribeProgram("Tessaro.exe", {{"ipc", {{"type", 40001}}}});
  platform::SpawnResult store = platform::SpawnProcess({kLifetimeStore, u"", u"", false});
  if (store.error == 0 && testing_support::WaitForProgramRuns("Tessaro.exe").empty()) store.error = 1460;
  return store;
}

struct LifetimeCase {
  const char* name;
  std::function<StartedStandIn(const TempMachineRoot& root)> start;
};

const LifetimeCase kLifetimeCases[] = {
    {"the services",
     [](const TempMachineRoot& root) {
       auto server = std::make_shared<testing_support::Devserver>(root);
       return server->ready() ? StartedStandIn{server->pid(), server} : StartedStandIn{};
     }},
    {"an IPC peer",
     [](const TempMachineRoot&) {
       auto peer = ChildProcess::Spawn({testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "20001"});
       return peer && peer->WaitForLine("ready") ? Kept(std::move(peer)) : StartedStandIn{};
     }},
    {"the store the installer starts",
     [](const TempMachineRoot&) {
       auto store = std::make_shared<platform::SpawnResult>(StartStore());
       if (store->error != 0) return StartedStandIn{};
       return StartedStandIn{static_cast<pid_t>(store->process.pid()), store};
     }},
    {"an X server",
     [](const TempMachineRoot&) {
       StartedStandIn started;
       std::shared_ptr<testing_support::XvfbServer> xvfb = testing_support::XvfbServer::Start(&started.why_not);
       if (xvfb) started = {xvfb->pid(), xvfb};
       return started;
     }},
    {"the installer on its start card",
     [](const TempMachineRoot& root) {
       root.SetSettings({{"ui_backend", "headless"}});
       const fs::path socket = root.dir() / "ui.sock";
       auto installer =
           ChildProcess::Spawn({testing_support::BinPath("TessaroInstaller").string(), "--install-action", "3"},
                               {testing_support::UiTestSocketEnv(socket)});
       auto ui = installer ? testing_support::UiTestClient::Connect(socket) : nullptr;
       return ui && ui->WaitForWindow("velmora_install") ? Kept(std::move(installer)) : StartedStandIn{};
     }},
};

// While it lives, this process adopts the orphans of its children, so it can tell when they end.
class AdoptingOrphans {
 public:
  AdoptingOrphans() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Reaps the adopted `pid` once it has ended; false when it still ran after `limit`.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    if (reaped == pid || (reaped < 0 && errno == ECHILD && !fs::exists("/proc/" + std::to_string(pid)))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The entries of /dev/shm whose names start with `prefix`.
std::vector<std::string> SharedMemoryNamed(const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  return names;
}

// A forked parent makes a machine root of its own, starts the stand-in in it and is killed.
TEST(StandInLifetime, EndsWhenTheProcessThatStartedItIsKilled) {
  TempMachineRoot own;
  AdoptingOrphans adopting;
  std::vector<std::string> prefixes;
  for (const LifetimeCase& c : kLifetimeCases) {
    SCOPED_TRACE(c.name);
    auto parent = ChildProcess::Fork([&c](int out) {
      TempMachineRoot root;
      testing_support::WriteLine(out, root.dir().string());
      testing_support::WriteLine(out, platform::SharedMemoryPrefix());
      const StartedStandIn started = c.start(root);
      testing_support::WriteLine(out, started.pid > 0 ? std::to_string(started.pid) : "none " + started.why_not);
      for (;;) ::pause();
      return 0;
    });
    ASSERT_TRUE(parent);
    std::string root, prefix, stand_in;
    ASSERT_TRUE(parent->ReadLine(&root) && parent->ReadLine(&prefix));
    ASSERT_TRUE(parent->ReadLine(&stand_in, 60000));
    if (stand_in.starts_with("none ")) {
      EXPECT_NE(stand_in, "none ") << "it did not start";
      std::cerr << "[ SKIPPED  ] " << c.name << ": " << stand_in.substr(5) << "\n";
    } else {
      parent->Kill(SIGKILL);
      EXPECT_EQ(parent->Wait(), 128 + SIGKILL);
      EXPECT_TRUE(EndsWithin(std::stoi(stand_in), 30s)) << "it outlived its parent";
    }
    parent.reset();
    // The killed parent's root, unless another process's sweep took it first.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    for (const char* beside : {".owner", ".lock"}) fs::remove(root + beside, ignored);
    prefixes.push_back(prefix);
  }
  // What the killed stand-ins held is swept once their roots are gone.
  platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  for (const std::string& prefix : prefixes) EXPECT_EQ(SharedMemoryNamed(prefix), std::vector<std::string>{});
}

// A test killed while it and the stand-ins that die with it hold objects leaves neither its root nor
// those objects behind, though no test process comes after it to look.
TEST(StandInLifetime, AKilledTestLeavesNeitherItsMachineRootNorItsObjects) {
  auto test = ChildProcess::Fork([](int out) {
    TempMachineRoot root;
    auto mutex = platform::NamedMutex::Create(u"Global\\killed-test");
    auto peer = ChildProcess::Spawn({testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "20001"});
    if (!mutex.ok() || !peer || !peer->WaitForLine("ready")) return 1;
    testing_support::WriteLine(out, root.dir().string());
    testing_support::WriteLine(out, platform::SharedMemoryPrefix());
    for (;;) ::pause();
  });
  ASSERT_TRUE(test);
  std::string root, prefix;
  ASSERT_TRUE(test->ReadLine(&root, 60000) && test->ReadLine(&prefix));
  ASSERT_GE(SharedMemoryNamed(prefix).size(), 2u) << "the test's mutex and its peer's channel";
  test->Kill(SIGKILL);
  EXPECT_EQ(test->Wait(), 128 + SIGKILL);

  const auto Left = [&] {
    std::vector<std::string> left = SharedMemoryNamed(prefix);
    for (const char* beside : {"", ".lock", ".owner"}) {
      if (fs::exists(root + beside)) left.push_back(root + beside);
    }
    return left;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!Left().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// The store keeps to its machine root: the root's end waits until it has left IPC and ended, also
// when it hears of that end late (stopped here until the root has let go of it, or a second has
// passed, it cannot take its turn when the root lets go).
TEST(StandInLifetime, TheStoreEndsWithItsMachineRootAndLeavesNothingBehind) {
  for (const bool hears_late : {false, true}) {
    SCOPED_TRACE(hears_late ? "it hears late" : "it hears at once");
    platform::SpawnResult store;
    std::string prefix;
    std::thread continuer;
    {
      TempMachineRoot root;
      store = StartStore();
      ASSERT_EQ(store.error, 0u);
      prefix = platform::SharedMemoryPrefix();
      ASSERT_NE(SharedMemoryNamed(prefix), std::vector<std::string>{}) << "it joined IPC";
      const pid_t pid = static_cast<pid_t>(store.process.pid());
      if (hears_late) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        continuer = std::thread([dir = root.dir(), pid] {
          const auto deadline = std::chrono::steady_clock::now() + 1s;
          while (fs::exists(dir) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
          ::kill(pid, SIGCONT);
        });
      }
    }
    if (continuer.joinable()) continuer.join();
    EXPECT_EQ(SharedMemoryNamed(prefix), std::vector<std::string>{}) << "the root ended before the store had left";
    EXPECT_EQ(store.process.Wait(20000), platform::kWaitObject0) << "the store outlived its machine root";
    EXPECT_EQ(store.process.ExitCode(), 0u) << "it ends as a stop signal ends it";
  }
}

// The kernel's signal for a dead parent follows the thread that started the child: a stand-in
// started on a thread that has ended must not have had it.
TEST(StandInLifetime, OutlivesTheThreadThatStartedIt) {
  TempMachineRoot root;
  std::unique_ptr<testing_support::Devserver> server;
  pid_t starter = 0;
  std::thread([&] {
    starter = ::gettid();
    server = std::make_unique<testing_support::Devserver>(root);
  }).join();
  ASSERT_TRUE(server->ready());
  // The thread leaves the kernel's list only after its children had their signal, if any.
  const fs::path thread_entry = "/proc/self/task/" + std::to_string(starter);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (fs::exists(thread_entry) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_FALSE(fs::exists(thread_entry));
  EXPECT_TRUE(server->Stats().contains("requests")) << "the services died with the thread that started them";
}

}  // namespace
