// Bringing the running installer's window to the front from another process: the machine's window
// registry takes the request only from the desktop's user or root; another account cannot even send it.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/unique_fd.h"
#include "platform/window/window_entries.h"
#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"
#include "tests/ui/test_window.h"

namespace wrapper {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMarker = 1044;
constexpr uid_t kNobody = 65534;

// Sends the kit's post of `message` to `window` at the socket `name` of the open windows folder from
// a forked child running as `uid`; whether the child sent it. Everything the child needs is made
// before the fork.
bool PostAs(uid_t uid, int folder, const std::string& name, uint32_t window, uint32_t message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  if (path.size() + 1 > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const socklen_t length = static_cast<socklen_t>(sizeof address);
  uint32_t post[2] = {window, message};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && !testing_support::DropToAccount(uid)) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    const bool sent = fd >= 0 && ::sendto(fd, post, sizeof post, 0, reinterpret_cast<sockaddr*>(&address), length) ==
                                     static_cast<ssize_t>(sizeof post);
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(WindowFront, AnotherUsersRequestIsRefusedTheUsersOwnIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can post as another user";
  testing_support::TempMachineRoot root;
  root.SetSettings({{"ui_backend", "headless"}});
  std::atomic<uint32_t> installer_handle{0};
  std::atomic<int> markers{0};
  std::vector<bool> visible_at_marker;
  std::thread ui_thread([&] {
    ui_test::TestWindow installer("none.xml", "velmora_install");
    ui_test::TestWindow pump("none.xml", "front_test_pump");
    pump.accepted = {kMarker};
    ASSERT_TRUE(installer.Create(0, u"Installer", {}));
    ASSERT_TRUE(pump.Create(0, u"Pump", {}));
    installer.Minimize();
    pump.on_message = [&](uint32_t, uintptr_t, intptr_t) {
      visible_at_marker.push_back(installer.IsVisible());
      if (++markers == 2) pump.Close(1);
    };
    installer_handle = installer.GetHandle();
    EXPECT_EQ(pump.ShowModal(), 1);
  });
  const ui::WindowHandle pump = ui_test::WaitForWindow("front_test_pump");
  ASSERT_NE(pump, 0u);
  platform::Result<platform::WindowEntry> entry =
      platform::WindowEntries(std::filesystem::absolute(root.dir())).Find(installer_handle);
  ASSERT_TRUE(entry.ok()) << entry.Text();

  const platform::UniqueFd folder(::open((root.dir() / "windows").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());

  // Posts reach the window in the order they came: the request, then a marker from the user.
  for (uid_t uid : {kNobody, uid_t{0}}) {
    SCOPED_TRACE(uid);
    const int before = markers;
    EXPECT_EQ(PostAs(uid, folder.get(), entry->socket, installer_handle, ui::kBringToFrontMessage), uid == 0);
    testing_support::ProgramRun marker =
        testing_support::RunMachineTool(root.dir(), {"window", "post", std::to_string(pump), std::to_string(kMarker)});
    ASSERT_EQ(marker.exit_code, 0) << marker.err;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (markers == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  }
  ui_thread.join();
  EXPECT_EQ(visible_at_marker, (std::vector<bool>{false, true}));
}

}  // namespace

}  // namespace wrapper
