// A windowed run where no window can be shown (no display answers, and no headless run was asked
// for) says so and ends as soon as its install mode is known, having left nothing on the machine but
// its log and what the install-source query leaves; a run made silent (by its command line, the
// install-source service or its configuration resource), or one whose headless windows were asked
// for, goes on.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/win_path.h"
#include "platform/files/known_folders.h"
#include "probe/guid_profile.h"
#include "src/boot/initialize.h"
#include "tests/boot/installer_run.h"
#include "tests/src/product_seed.h"
#include "tests/support/devserver.h"
#include "tests/support/ui_test_client.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;

constexpr char kNoWindowLine[] =
    "no window can be shown: no display answers, and no headless run was asked for; --mode 2 installs silently, "
    "without a window";
constexpr char kNoRepairWindowLine[] =
    "no window can be shown: no display answers, and no headless run was asked for; the app store is half "
    "installed, and only the window repairs it, even with --mode 2";

fs::path InstallerLogFile() {
  return *platform::ToHostPath(
      platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log"));
}

// The machine identity's cache, which the install-source query leaves.
fs::path IdentityCacheFile() {
  return *platform::ToHostPath(*platform::GetFolderPath(platform::kCsidlAppData) + u"\\Quillon\\" +
                               base::vezk_guid::kMachineIdProfileFolder + u"\\GlobalMgr.db");
}

// The folder of a channel build's program, which is no part of the machine.
fs::path ProgramFolder(const fs::path& root) { return root / "program"; }

// Every file, folder and link under the machine root with what it holds, but what the run may
// leave: the installer's log, and what the install-source query leaves (the identity cache, and the
// key of the machine's named objects, which the identity, shared among processes, is kept under),
// with the folders on their way; the registry by its keys and values (its files change as SQLite's
// journal comes and goes).
std::map<std::string, std::string> MachineState(const fs::path& root) {
  std::set<fs::path> may_leave;
  for (const fs::path& file : {InstallerLogFile(), IdentityCacheFile(), root / "objects" / "key"}) {
    for (fs::path part = file; part != root && part.has_relative_path(); part = part.parent_path()) {
      may_leave.insert(part);
    }
  }
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (path == ProgramFolder(root)) {
      it.disable_recursion_pending();
      continue;
    }
    if (may_leave.count(path) != 0 || path.filename().string().starts_with("registry.db")) continue;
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

enum class Outcome {
  kSilent,            // installs silently
  kWindowed,          // runs its (headless) window
  kRefused,           // refused: a window is needed
  kRefusedForRepair,  // refused: only the window repairs the half-installed store
};

struct NoDisplayCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> env;
  nlohmann::json settings;
  bool test_channel = false;                // the environment names a test-control socket
  nlohmann::json install_source = nullptr;  // the service's answer; null: it knows no source
  std::string resource;                     // the channel build's configuration (RCDATA 109), if any
  bool half_installed = false;              // the app store is installed but not fully
  Outcome outcome = Outcome::kRefused;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

// The case's name as a test name: its words run together, each with a capital.
std::string TestName(const NoDisplayCase& c) {
  std::string name;
  bool word_start = true;
  for (const char ch : std::string(c.name)) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      word_start = true;
    } else {
      name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      word_start = false;
    }
  }
  return name;
}

std::vector<NoDisplayCase> Cases() {
  const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY="};
  return {
      {.name = "no mode, no display", .env = no_display},
      {.name = "mode 1, a display that does not answer",
       .args = {"--mode", "1"},
       .env = {"DISPLAY=" + SilentDisplay(), "WAYLAND_DISPLAY="}},
      {.name = "the display backend asked for, no display",
       .env = {"DISPLAY=", "WAYLAND_DISPLAY={root}/no-compositor"},
       .settings = {{"ui_backend", "sdl"}}},
      // The configuration, not only the option, makes a run silent: from the command line, the
      // install-source service or the channel build's resource.
      {.name = "silent by the from-source option",
       .args = {"--from-source={\"install_mode\":2}"},
       .env = no_display,
       .outcome = Outcome::kSilent},
      {.name = "silent by the install-source service",
       .env = no_display,
       .install_source = {{"channel_id", 3001}, {"install_mode", 2}},
       .outcome = Outcome::kSilent},
      {.name = "silent by the configuration resource",
       .env = no_display,
       .resource = R"({"channel_id":3002,"install_mode":2})",
       .outcome = Outcome::kSilent},
      {.name = "windowed by the install-source service over a silent resource",
       .env = no_display,
       .install_source = {{"channel_id", 3001}, {"install_mode", 1}},
       .resource = R"({"channel_id":3002,"install_mode":2})"},
      {.name = "windowed by the command line over a silent service",
       .args = {"--mode", "0"},
       .env = no_display,
       .install_source = {{"channel_id", 3001}, {"install_mode", 2}}},
      // Only the window repairs a half-installed store: asking for silence does not help.
      {.name = "a half-installed store, mode 2",
       .args = {"--mode", "2"},
       .env = no_display,
       .half_installed = true,
       .outcome = Outcome::kRefusedForRepair},
      {.name = "a half-installed store, silent by the service",
       .env = no_display,
       .install_source = {{"channel_id", 3001}, {"install_mode", 2}},
       .half_installed = true,
       .outcome = Outcome::kRefusedForRepair},
      {.name = "headless asked for in the settings",
       .args = {"--mode", "1"},
       .env = no_display,
       .settings = {{"ui_backend", "headless"}},
       .outcome = Outcome::kWindowed},
      {.name = "headless asked for by the test-control channel",
       .args = {"--mode", "1"},
       .env = no_display,
       .test_channel = true,
       .outcome = Outcome::kWindowed},
  };
}

// Each case in a test of its own: every one runs the installer, some a channel build of it.
class NoDisplayRun : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayRun, IsRefusedOnceItsModeIsKnownOnlyWhereItNeedsAWindowAndLeavesNothing) {
  const NoDisplayCase& c = GetParam();
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  if (!c.settings.is_null()) root.SetSettings(c.settings);
  // Every run asks the install-source service; one that knows no source answers as an unknown id.
  nlohmann::json sources = nlohmann::json::object();
  if (!c.install_source.is_null()) sources["TessaroInstaller"] = c.install_source;
  const testing_support::Devserver server(root, {{"install_sources", sources}});
  ASSERT_TRUE(server.ready());
  const fs::path program = c.resource.empty() ? testing_support::BinPath("TessaroInstaller")
                                              : ChannelBuild(root, ProgramFolder(root.dir()), c.resource);
  // A machine has a registry before the installer first comes.
  ASSERT_TRUE(base::reg::SetString(platform::Hive::kCurrentUser, u"Software\\Before", u"Value", u"kept"));
  if (c.half_installed) testing_support::SeedStore(testing_support::Seed(u"3.1.0.0", u"1.2.3.4"));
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
      testing_support::RunProgram(program, args, env, testing_support::ChildStderr::kCapture, std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(server.RequestsTo("/v3/pczqv_get_install_source").size(), 1u);

  if (c.outcome == Outcome::kSilent || c.outcome == Outcome::kWindowed) {
    EXPECT_EQ(run.exit_code, 0) << run.err << log;
    EXPECT_EQ(run.err.find("no window can be shown"), std::string::npos) << run.err;
    EXPECT_EQ(log.find("[WinMain]: Installed with silent mode") != std::string::npos, c.outcome == Outcome::kSilent)
        << log;
    return;
  }
  const std::string line = c.outcome == Outcome::kRefusedForRepair ? kNoRepairWindowLine : kNoWindowLine;
  ASSERT_EQ(run.exit_code, kExitNoWindow) << run.err << log;
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(run.err, "TessaroInstaller: " + line + "\n");
  EXPECT_EQ(CountOf(log, line), 1u) << log;
  EXPECT_EQ(log.find("set channel id"), std::string::npos) << log;
  EXPECT_EQ(Changes(before, MachineState(root.dir())), std::vector<std::string>());
  EXPECT_EQ(FirewallList(root).find("Velmora Installer"), std::string::npos);
  // Nothing is asked after the install source: not the app's details, not the analytics endpoint.
  EXPECT_EQ(server.Requests().size(), 1u) << server.Requests().dump();
  EXPECT_EQ(server.AnalyticsEvents().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplayRun, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return TestName(info.param); });

}  // namespace

}  // namespace boot
