// The account's machine that root runs in, in tests of root's runs there: a package of the
// account's own behind its own services, and a folder of root's outside the machine.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/win_path.h"
#include "tests/boot/installer_run.h"
#include "tests/boot/other_account.h"
#include "tests/support/devserver.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/temp_machine_root.h"

namespace boot {
namespace hostile_machine {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace boot_test;
using other_account::HandOver;

constexpr uid_t kUser = other_account::kAccount;
constexpr char kVersion[] = "3.1.0.0";
constexpr char kInstall[] = "C:\\Program Files\\Quillon\\Tessaro";

// The account's machine, with a package of its own behind its own services, and a folder of root's
// outside it (readable by all) for what root keeps there.
class HostileMachineRoot : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
    PrepareMachine(root_);
    DescribeSetup(json::object());
    ASSERT_EQ(::chmod(outside_.path().c_str(), 0755), 0);
  }

  // What the account's Setup.exe does besides setting up the version.
  void DescribeSetup(const json& more) const {
    const std::string version_folder = std::string(kInstall) + "\\Application\\" + kVersion;
    json setup = {{"registry",
                   {{{"hive", "HKLM"},
                     {"key", "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator"},
                     {"name", "Version"},
                     {"value", kVersion}}}},
                  {"files", {{{"path", version_folder + "\\MAIN_VERSION"}, {"content", kVersion}}}},
                  {"copies", {{{"from", "Tessaro.exe"}, {"to", version_folder + "\\Tessaro.exe"}}}}};
    setup.update(more);
    testing_support::DescribeProgram("Setup.exe", setup);
  }

  // The account's package is put in place (the fixture tree with the program stand-in as its
  // Setup.exe and as the app store that the setup copies into the version folder), the machine
  // becomes the account's, and its services start: started by root, as everything here is, they
  // serve as the account.
  void HandOverAndServe() {
    const fs::path tree = root_.dir() / "engine";
    fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", tree, fs::copy_options::recursive);
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Setup.exe");
    fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Tessaro.exe");
    fs::create_directories(root_.dir() / "packages");
    HandOver(root_.dir(), kUser);
    const json services = {
        {"install_sources", {{"TessaroInstaller", {{"channel_id", 3001}}}}},
        {"client_update",
         {{"default",
           {{"version", kVersion},
            {"components",
             {{{"type", 1}, {"name", "Application"}, {"version", kVersion}, {"file", "Application.7z"}}}}}}}},
        {"package_trees", {{"Application.7z", (root_.dir() / "engine").string()}}}};
    server_ = std::make_unique<testing_support::Devserver>(root_, services, root_.dir() / "packages",
                                                           outside_.path() / "devserver.json");
    ASSERT_TRUE(server_->ready());
  }

  // A folder of root's outside the machine, with what is in it.
  fs::path RootsFolder(const std::string& name) const {
    const fs::path folder = outside_.path() / name;
    fs::create_directories(folder);
    std::ofstream(folder / "kept") << "root's bytes";
    return folder;
  }

  fs::path LogPath() const {
    return *platform::ToHostPath(
        platform::winpath::Join(platform::TempPathW(), u"Quillon\\Tessaro\\velmora_install.log"));
  }

  // The installer as the account would run it: a copy of it where the account may read it.
  std::vector<std::string> InstallerForTheAccount(const std::vector<std::string>& args) const {
    const fs::path copy = outside_.path() / "TessaroInstaller";
    if (!fs::exists(copy)) fs::copy_file(testing_support::BinPath("TessaroInstaller"), copy);
    std::vector<std::string> argv = {copy.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  static std::string MadeOutside() {
    std::string pattern = (fs::temp_directory_path() / "tessaro-roots-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
  }

  testing_support::TempMachineRoot root_;
  testing_support::RemovedAtEnd outside_{MadeOutside()};
  std::unique_ptr<testing_support::Devserver> server_;
};

inline const std::vector<std::string> kInstall0 = {"--mode", "2", "--install-action", "0"};

}  // namespace hostile_machine
}  // namespace boot
