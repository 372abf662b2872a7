// The installer with root's rights in a machine root that the desktop user owns: the user's
// simulated machine, whose settings, trusted certificates and services (so its packages too) are
// the user's, and where the user plants links. Nothing of the user's runs or loads as root: the
// setup program and the app store run as the user, with the machine's rights carried, and a
// library reached through the user's link is refused with a line in the log.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/core/win_path.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"
#include "tests/support/program_standin.h"

namespace boot {
namespace hostile_root_test {
namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;

constexpr uid_t kUser = 65534;
constexpr char kVersion[] = "3.1.0.0";
constexpr char kInstall[] = "C:\\Program Files\\Quillon\\Tessaro";

// Everything below `top`, and `top`, handed to `owner` without following a link.
void HandOver(const fs::path& top, uid_t owner) {
  ASSERT_EQ(::lchown(top.c_str(), owner, owner), 0) << top;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  }
}

TEST(HostileMachineRoot, NothingTheDesktopUserCanChangeRunsOrLoadsAsRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  testing_support::TempMachineRoot root;
  PrepareMachine(root);
  // The user's package: the fixture tree with the program stand-in as its Setup.exe and as the app
  // store that the setup copies into the version folder.
  const fs::path tree = root.dir() / "engine";
  fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", tree, fs::copy_options::recursive);
  fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Setup.exe");
  fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Tessaro.exe");
  const std::string version_folder = std::string(kInstall) + "\\Application\\" + kVersion;
  testing_support::DescribeProgram("Setup.exe",
                                   {{"registry",
                                     {{{"hive", "HKLM"},
                                       {"key", "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator"},
                                       {"name", "Version"},
                                       {"value", kVersion}}}},
                                    {"files", {{{"path", version_folder + "\\MAIN_VERSION"}, {"content", kVersion}}}},
                                    {"copies", {{{"from", "Tessaro.exe"}, {"to", version_folder + "\\Tessaro.exe"}}}}});
  fs::create_directories(root.dir() / "packages");
  const json services = {
      {"install_sources", {{"TessaroInstaller", {{"channel_id", 3001}}}}},
      {"client_update",
       {{"default",
         {{"version", kVersion},
          {"components",
           {{{"type", 1}, {"name", "Application"}, {"version", kVersion}, {"file", "Application.7z"}}}}}}}},
      {"package_trees", {{"Application.7z", tree.string()}}}};
  testing_support::Devserver server(root, services, root.dir() / "packages");
  ASSERT_TRUE(server.ready());
  HandOver(root.dir(), kUser);
  // A copy root made of a file of the user's, in a folder of root's in the user's machine (as a
  // diagnosis collects the user's logs), and the user's link to it where the identity library is
  // looked for.
  const fs::path collected = root.dir() / "collected";
  fs::create_directories(collected);
  fs::copy_file(testing_support::BinPath("vorla.dll"), collected / "installer.log");
  fs::create_symlink(collected / "installer.log", root.DriveC() / "vorla.dll");
  ASSERT_EQ(::lchown((root.DriveC() / "vorla.dll").c_str(), kUser, kUser), 0);

  const int exit_code = RunInstaller({"--mode", "2", "--install-action", "0"}, std::chrono::seconds(100));
  const std::string log = ReadInstallerLog();
  EXPECT_EQ(exit_code, 0) << log;

  const auto setups = testing_support::WaitForProgramRuns("Setup.exe");
  const auto stores = testing_support::WaitForProgramRuns("Tessaro.exe");
  ASSERT_EQ(setups.size(), 1u) << log;
  ASSERT_EQ(stores.size(), 1u) << log;
  EXPECT_EQ(setups[0]["uid"], kUser);
  EXPECT_TRUE(setups[0]["elevated"].get<bool>()) << "the machine's rights are carried";
  EXPECT_EQ(stores[0]["uid"], kUser);
  EXPECT_FALSE(stores[0]["elevated"].get<bool>());
  for (const json& run : testing_support::ProgramRuns()) EXPECT_EQ(run["uid"], kUser) << run.dump();
  // Said once, however often the library is asked for.
  EXPECT_EQ(CountOf(log, "libraries: " + (root.DriveC() / "vorla.dll").string() + " is not loaded"), 1u) << log;
}

}  // namespace
}  // namespace hostile_root_test
}  // namespace boot
