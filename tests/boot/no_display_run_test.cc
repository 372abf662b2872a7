// A windowed run where no window can be shown (no display answers, and no headless run was asked
// for) says so and ends at once, before it changes anything on the machine; a run made silent, or
// one whose headless windows were asked for, goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/win_path.h"
#include "src/boot/initialize.h"
#include "tests/boot/installer_run.h"
#include "tests/support/ui_test_client.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;

constexpr char kNoWindowLine[] =
    "no window can be shown: no display answers, and no headless run was asked for; --mode 2 installs silently, "
    "without a window";

fs::path InstallerLogFile() {
  return *platform::ToHostPath(
      platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log"));
}

// Every file, folder and link under the machine root with what it holds, but the installer's log
// and the folders on its way, which the run may make; the registry by its keys and values (its
// files change as SQLite's journal comes and goes).
std::map<std::string, std::string> MachineState(const fs::path& root) {
  std::set<fs::path> log_way;
  for (fs::path part = InstallerLogFile(); part != root && part.has_relative_path(); part = part.parent_path()) {
    log_way.insert(part);
  }
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (log_way.count(path) != 0 || path.filename().string().starts_with("registry.db")) continue;
    std::string what;
    if (it->is_symlink()) {
      what = "link to " + fs::read_symlink(path).string();
    } else if (it->is_directory()) {
      what = "folder";
    } else if (it->is_regular_file()) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      what = "file " + bytes.str();
    } else {
      what = "other";
    }
    state[path.lexically_relative(root).string()] = what;
  }
  for (const char* hive : {"HKLM", "HKCU"}) {
    const testing_support::ProgramRun dump = testing_support::RunMachineTool(root, {"reg", "dump", hive});
    state[std::string("registry ") + hive] = dump.exit_code == 0 ? dump.out : "unreadable: " + dump.err;
  }
  return state;
}

// What was made, removed or changed between two states.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, what] : after) {
    auto was = before.find(path);
    if (was == before.end()) {
      changes.push_back("made " + path);
    } else if (was->second != what) {
      changes.push_back("changed " + path);
    }
  }
  for (const auto& [path, what] : before) {
    if (after.count(path) == 0) changes.push_back("removed " + path);
  }
  return changes;
}

// A display name that no X server serves here.
std::string SilentDisplay() {
  for (int number = 4217;; ++number) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) return ":" + std::to_string(number);
  }
}

struct NoDisplayCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  nlohmann::json settings;
  bool test_channel;  // the environment names a test-control socket
  bool refused;
};

TEST(NoDisplayRun, AWindowedRunWithNoWindowToShowEndsAtOnceHavingChangedNothing) {
  const NoDisplayCase cases[] = {
      {"no mode, no display", {}, {"DISPLAY=", "WAYLAND_DISPLAY="}, {}, false, true},
      {"mode 1, a display that does not answer",
       {"--mode", "1"},
       {"DISPLAY=" + SilentDisplay(), "WAYLAND_DISPLAY="},
       {},
       false,
       true},
      {"the display backend asked for, no display",
       {},
       {"DISPLAY=", "WAYLAND_DISPLAY={root}/no-compositor"},
       {{"ui_backend", "sdl"}},
       false,
       true},
      // The configuration, not only the option, makes a run silent.
      {"silent by the configuration",
       {"--from-source={\"install_mode\":2}"},
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       {},
       false,
       false},
      {"headless asked for in the settings",
       {"--mode", "1"},
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       {{"ui_backend", "headless"}},
       false,
       false},
      {"headless asked for by the test-control channel",
       {"--mode", "1"},
       {"DISPLAY=", "WAYLAND_DISPLAY="},
       {},
       true,
       false},
  };
  for (const NoDisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    if (!c.settings.is_null()) root.SetSettings(c.settings);
    // A machine has a registry before the installer first comes.
    ASSERT_TRUE(base::reg::SetString(platform::Hive::kCurrentUser, u"Software\\Before", u"Value", u"kept"));
    const std::map<std::string, std::string> before = MachineState(root.dir());

    std::vector<std::string> env;
    for (std::string entry : c.env) {
      if (const size_t at = entry.find("{root}"); at != std::string::npos) entry.replace(at, 6, root.dir().string());
      env.push_back(entry);
    }
    if (c.test_channel) env.push_back(testing_support::UiTestSocketEnv(root.dir() / "ui.sock"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--install-action", "3"});
    const auto started = std::chrono::steady_clock::now();
    const testing_support::ProgramRun run =
        testing_support::RunProgram(testing_support::BinPath("TessaroInstaller"), args, env,
                                    testing_support::ChildStderr::kCapture, std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string log = ReadInstallerLog();

    if (!c.refused) {
      EXPECT_EQ(run.exit_code, 0) << log;
      EXPECT_EQ(run.err.find(kNoWindowLine), std::string::npos) << run.err;
      continue;
    }
    EXPECT_EQ(run.exit_code, kExitNoWindow) << run.err << log;
    if (run.exit_code != kExitNoWindow) continue;
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(run.err, std::string("TessaroInstaller: ") + kNoWindowLine + "\n");
    EXPECT_EQ(CountOf(log, kNoWindowLine), 1u) << log;
    EXPECT_EQ(log.find("set channel id"), std::string::npos) << log;
    EXPECT_EQ(Changes(before, MachineState(root.dir())), std::vector<std::string>());
    EXPECT_EQ(FirewallList(root).find("Velmora Installer"), std::string::npos);
  }
}

}  // namespace

}  // namespace boot
