// The install stage in the process, for what a whole run of the executable cannot set up: a folder
// where the archive library belongs (start-up clears that folder), a package that is not the one the
// list names, an extraction that fails midway, components other than the engine failing, a refused
// main version, a leftover extraction folder, and the switches of the setup program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "base/md5.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "platform/archive/archive_writer.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/win_path.h"
#include "src/impl/component_setup.h"
#include "src/impl/install.h"
#include "src/installed_product.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/event_log.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

using platform::WString;

namespace {

namespace fs = std::filesystem;
using impl_test::RecordingHost;

constexpr uint64_t kStageChannel = 2000;

class TestInstall : public Install {
 public:
  using Install::Install;
  using InstallImpl::ReleaseUnzipTool;
};

std::string FileDigest(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
}

class InstallStage : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.DescribeMachine({{"elevated", true}});
    base::MultiInst::Instance().Init(u"Tessaro");
    base::MultiInst::Instance().SetInstallPath(u"C:\\Tessaro");
    installer::ResetInstalledProductForTesting();
    testing_support::EnableEventLog(root_);
    oem_table_.emplace();
    config::GConfig& config = engine_.config;
    config.install_dir = u"C:\\Tessaro";
    config.data_dir = u"C:\\TessaroData";
    config.component_dir = u"C:\\TessaroData\\Component";
    config.install_action = config::kInstallActionInstallOnly;
    config.sdk_product = "sdk";
    config.engine_type = 1;
    config.install_config.channel_id = kStageChannel;
    testing_support::DescribeProgram(
        "Setup.exe", {{"registry", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator"},
                                     {"name", "Version"}, {"value", "3.1.0.0"}}}}});
  }

  fs::path ComponentFolder() const { return root_.DriveC() / "TessaroData" / "Component"; }
  // A package in the component folder: the engine's fixture tree with the stand-in as Setup.exe
  // (without `complete`, a tree of one file); the component that names it.
  data::Component Package(const std::string& name, int32_t type, bool complete = true) {
    const fs::path tree = root_.dir() / ("tree-" + name);
    fs::create_directories(tree);
    if (complete) {
      fs::copy(fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine", tree, fs::copy_options::recursive);
      fs::copy_file(testing_support::BinPath("tessaro-program-standin"), tree / "Setup.exe");
    } else {
      std::ofstream(tree / "readme.txt") << name;
    }
    fs::create_directories(ComponentFolder());
    EXPECT_TRUE(platform::PackFolder7z(tree, ComponentFolder() / (name + ".7z")).ok());
    return {.size = fs::file_size(ComponentFolder() / (name + ".7z")), .type = type, .name = name,
            .md5 = FileDigest(ComponentFolder() / (name + ".7z")), .version = "3.1.0.0"};
  }
  static void OfferList(const std::vector<data::Component>& components, const std::string& version = "3.1.0.0") {
    oem::OemTable().SetClientUpdateInfo(kStageChannel, {.version = version, .components = components});
  }
  std::vector<std::string> ReportedErrors() const {
    std::vector<std::string> codes;
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event == "nv_error") codes.push_back(event.params.at("error_code"));
    }
    return codes;
  }

  testing_support::TempMachineRoot root_;
  impl_test::TestEngine engine_;
  std::optional<oem::OemTable> oem_table_;  // opened in the test's machine root
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
};

TEST_F(InstallStage, AFolderWhereTheArchiveLibraryBelongsEndsTheStageWith8BeforeAnyExtraction) {
  OfferList({Package("Application", 1)});
  TestInstall task(host_, engine_.context(), *oem_table_);
  const fs::path library = *platform::ToHostPath(platform::winpath::Join(
      platform::TempPathW(), u"Quillon\\Tessaro\\install-resources\\7za.dll"));
  fs::create_directories(library);

  EXPECT_EQ(task.Main(), kInstUnzipToolFailed);
  EXPECT_EQ(engine_.config.exit_code, kInstUnzipToolFailed);
  EXPECT_FALSE(fs::exists(root_.DriveC() / "TessaroData" / "Component" / "Application"));
  EXPECT_EQ(ReportedErrors(), std::vector<std::string>{"8"});

  // Written anew each time: a library file changed since is put back.
  fs::remove(library);
  std::ofstream(library) << "something else";
  ASSERT_TRUE(task.ReleaseUnzipTool());
  std::ifstream in(library, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            platform::kArchiveLibraryImage);
}

TEST_F(InstallStage, APackageThatIsNotTheListedOneIsNeverExtractedOrSetUp) {
  data::Component engine = Package("Application", 1);
  engine.md5 = "00000000000000000000000000000000";
  OfferList({engine});
  TestInstall task(host_, engine_.context(), *oem_table_);
  EXPECT_EQ(task.Main(), kInstExtractFailed);
  EXPECT_FALSE(fs::exists(ComponentFolder() / "Application"));
  EXPECT_TRUE(testing_support::ProgramRuns().empty());
}

TEST_F(InstallStage, AnExtractionThatFailsMidwayLeavesNothingOfItsOwnBehind) {
  // An entry is written before the one that leaves the folder fails the extraction, in every attempt.
  fs::create_directories(ComponentFolder());
  const fs::path package = ComponentFolder() / "Application.7z";
  {
    auto writer = platform::SevenZipWriter::Create(package);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.value()->AddBytes("payload.bin", std::string(64 * 1024, 'p')).ok());
    ASSERT_TRUE(writer.value()->AddBytes("../escape.txt", "out").ok());
    ASSERT_TRUE(writer.value()->Close().ok());
  }
  OfferList({{.size = fs::file_size(package), .type = 1, .name = "Application", .md5 = FileDigest(package),
              .version = "3.1.0.0"}});
  TestInstall task(host_, engine_.context(), *oem_table_);
  EXPECT_EQ(task.Main(), kInstExtractFailed);
  EXPECT_FALSE(fs::exists(ComponentFolder() / "Application"));
  EXPECT_FALSE(fs::exists(ComponentFolder() / "escape.txt"));
  EXPECT_TRUE(fs::is_regular_file(package)) << "the package is not the extraction's to remove";
  EXPECT_TRUE(testing_support::ProgramRuns().empty());
  EXPECT_EQ(ReportedErrors(), std::vector<std::string>{"5"});
}

TEST_F(InstallStage, OnlyTheEngineEndsTheStageAndTheCachedListServesOneInstall) {
  // A box whose package does not extract, an image without the engine's files (and no Setup.exe):
  // both fail, the stage goes on, the engine installs.
  data::Component box = Package("TessaroBox", 2);
  std::ofstream(ComponentFolder() / "TessaroBox.7z", std::ios::binary) << "not an archive";
  box.md5 = FileDigest(ComponentFolder() / "TessaroBox.7z");
  OfferList({box, Package("Image", 3, /*complete=*/false), Package("Application", 1)});
  TestInstall task(host_, engine_.context(), *oem_table_);
  ASSERT_EQ(task.Main(), kInstOk);

  const auto setups = testing_support::WaitForProgramRuns("Setup.exe");
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0]["image"], "C:\\TessaroData\\Component\\Application\\Setup.exe");
  EXPECT_EQ(ReportedErrors(), (std::vector<std::string>{"5", "3"}));
  // Box and image were both in the list: client type 0.
  EXPECT_EQ(base::reg::GetQword(base::reg::Hive::kLocalMachine,
                                base::MultiInst::Instance().GetRegKey(base::kComponentProduct), u"ClientType", 7),
            0u);
  EXPECT_FALSE(oem::OemTable().GetClientUpdateInfo(kStageChannel).has_value());
}

TEST_F(InstallStage, AListVersionOf1000EndsWith4AfterTheComponentsWereInstalled) {
  OfferList({Package("Application", 1)}, "1.0.0.0");
  // What an earlier attempt left in the extraction folder goes before the package is extracted.
  fs::create_directories(ComponentFolder() / "Application");
  std::ofstream(ComponentFolder() / "Application" / "stale.txt") << "left over";
  TestInstall task(host_, engine_.context(), *oem_table_);
  EXPECT_EQ(task.Main(), kInstRegistryFailed);
  EXPECT_FALSE(fs::exists(ComponentFolder() / "Application" / "stale.txt"));
  EXPECT_TRUE(fs::exists(ComponentFolder() / "Application" / "Uninstall.exe"));
  EXPECT_EQ(testing_support::WaitForProgramRuns("Setup.exe").size(), 1u);
  EXPECT_EQ(ReportedErrors(), std::vector<std::string>{"4"});
  EXPECT_EQ(base::MultiInst::Instance().GetMainVersion(), u"1.0.0.0");
}

TEST(SetupSwitches, FollowTheAutoStartAndEngineTargetSettings) {
  struct Case {
    uint32_t auto_start;
    uint32_t ctrl_flags;
    int32_t type;
    std::map<std::string, std::string> switches;
  };
  const std::map<std::string, std::string> base = {
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  auto with = [&base](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  const Case cases[] = {
      {1, 0, 1, base},
      {0, 0, 1, with({{"no-create-service", ""}})},
      {1, config::kCtrlEngineIsTarget, 1, with({{"install-engine", "1"}})},
      {1, config::kCtrlEngineIsTarget, 2, base},
  };
  for (const Case& c : cases) {
    EngineSettings settings;
    settings.install_config.auto_start_market = c.auto_start;
    settings.ctrl_flags = c.ctrl_flags;
    EXPECT_EQ(SetupSwitches(settings, {.type = c.type}), c.switches)
        << c.auto_start << " " << c.ctrl_flags << " " << c.type;
  }
}

}  // namespace

}  // namespace impl
