/*
 * Tests the graphics, power and OpenGL-check probes. ClassifyGraphicsType maps vendor and renderer
 * texts to a class by testing names in a fixed order. GraphicInfoDetector's constructor reads
 * values cached under <env key>\GraphicInfo\<program> for Tessarine.exe and dxdiag.exe, taking the
 * current user's value before the machine's. GetPowerStatus turns a described power state into a
 * PowerStatus. RunOpenglDemoCheck runs opengl_checker.exe from the Application folder and keeps
 * its result as the OpenglDemoResult qword, which GetOpenglDemoResult reads back.
 */
#include "probe/graphic_info_detector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "tests/probe/product_machine.h"
#include "tests/support/program_standin.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using platform::Hive;
using platform::WString;
using platform::WStringView;
using testing_support::LittleEndian;
using testing_support::PutRaw;
using testing_support::TempMachineRoot;
using testing_support::Utf16Le;

namespace probe {

namespace {

class GraphicsCache : public testing::Test {
 protected:
  // MultiInst must be initialised before Key is called, since Key builds on GetEnvKey. root_ gives
  // each test its own temporary machine root.
  void SetUp() override { base::MultiInst::Instance().Init(u"Tessaro"); }
  // For example, Key(u"dxdiag.exe") is the env key followed by \GraphicInfo\dxdiag.exe.
  WString Key(WStringView program) {
    return base::MultiInst::Instance().GetEnvKey() + u"\\GraphicInfo\\" + WString(program);
  }
  void PutText(Hive hive, WStringView program, WStringView name, WStringView text) {
    // Texts are written as REG_SZ in UTF-16LE bytes; a nonzero PutRaw result fails the write.
    ASSERT_EQ(PutRaw(hive, Key(program), name, platform::kRegSz, Utf16Le(text)), 0u);
  }
  void PutQword(Hive hive, WStringView program, WStringView name, uint64_t value) {
    // Qwords are eight little-endian bytes.
    ASSERT_EQ(PutRaw(hive, Key(program), name, platform::kRegQword, LittleEndian(value, 8)), 0u);
  }
  TempMachineRoot root_;
};

TEST(ClassifyGraphicsType, FirstMatchInOrder) {
  struct Case {
    const char* vendor;
    const char* renderer;
    const char* want;
  } cases[] = {
      {"NVIDIA Corporation", "NVIDIA GeForce RTX 3060/PCIe/SSE2", "NVIDIA"},
      {"ATI Technologies Inc.", "AMD Radeon(TM) Graphics", "AMD"},
      {"ATI Technologies Inc.", "", "AMD"},
      {"Someone", "Radeon RX 580", "AMD"},
      {"Intel", "Intel(R) UHD Graphics 630", "Intel"},
      // The capitals ATI inside CORPORATION are found before the Intel test.
      {"INTEL CORPORATION", "", "AMD"},
      {"Qualcomm", "Adreno (TM) 690", "Qualcomm"},
      {"nvidia", "something", "UNKNOWN"},
      {"Microsoft Corporation", "GDI Generic", "Microsoft"},
      {"", "MICROSOFT Basic Render Driver", "Microsoft"},
      {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "UNKNOWN"},
      {"", "", "UNKNOWN"},
      // NVIDIA is tested before AMD whichever text holds it.
      {"AMD", "NVIDIA", "NVIDIA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyGraphicsType(c.vendor, c.renderer), c.want) << c.vendor << " / " << c.renderer;
  }
}

TEST_F(GraphicsCache, NothingStored) {
  // With nothing stored, texts are empty and numbers are zero, but card_count defaults to 1 and
  // vendor_class to UNKNOWN.
  GraphicInfoDetector detector;
  EXPECT_EQ(detector.opengl_vendor, "");
  EXPECT_EQ(detector.opengl_renderer, "");
  EXPECT_EQ(detector.opengl_version, "");
  EXPECT_EQ(detector.opengl_major, 0);
  EXPECT_EQ(detector.opengl_minor, 0);
  EXPECT_EQ(detector.vendor_class, "UNKNOWN");
  EXPECT_EQ(detector.driver_version, "");
  EXPECT_EQ(detector.second_renderer, "");
  EXPECT_EQ(detector.card_count, 1);
  EXPECT_FALSE(detector.ready);
}

TEST_F(GraphicsCache, ReadsBothProgramsKeysUserFirst) {
  // Values are spread over both hives. The user's renderer hides the machine's, while the version,
  // stored only for the machine, is still found.
  PutText(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglVendor", u"NVIDIA Corporation");
  PutText(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglRenderer", u"GeForce GTX 1050 Ti");
  PutText(Hive::kLocalMachine, u"Tessarine.exe", u"OpenglRenderer", u"the machine's renderer");
  PutText(Hive::kLocalMachine, u"Tessarine.exe", u"OpenglVersion", u"4.6.0 NVIDIA 531.79");
  PutQword(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglMajorVersion", 4);
  // Only the low 32 bits count: 0x100000006 is read as minor version 6.
  PutQword(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglMinorVersion", 0x100000006ull);  // low 32 bits
  PutText(Hive::kCurrentUser, u"dxdiag.exe", u"OpenglDriverVersion", u"31.0.15.3179");
  PutText(Hive::kCurrentUser, u"dxdiag.exe", u"OpenglDriverPublishDate", u"2023-05-03");
  PutText(Hive::kCurrentUser, u"dxdiag.exe", u"SecondGCVendor", u"Intel");
  PutText(Hive::kCurrentUser, u"dxdiag.exe", u"SecondGCRenderer", u"Intel(R) UHD Graphics 630");
  PutText(Hive::kLocalMachine, u"dxdiag.exe", u"SecondGCDriverVersion", u"30.0.101.1404");
  PutText(Hive::kLocalMachine, u"dxdiag.exe", u"SecondGCDriverPublishDate", u"2022-02-10");
  PutQword(Hive::kLocalMachine, u"dxdiag.exe", u"GraphicCardCount", 2);

  GraphicInfoDetector detector;
  EXPECT_EQ(detector.opengl_vendor, "NVIDIA Corporation");
  EXPECT_EQ(detector.opengl_renderer, "GeForce GTX 1050 Ti");
  EXPECT_EQ(detector.opengl_version, "4.6.0 NVIDIA 531.79");
  EXPECT_EQ(detector.opengl_major, 4);
  EXPECT_EQ(detector.opengl_minor, 6);
  EXPECT_EQ(detector.vendor_class, "NVIDIA");
  EXPECT_EQ(detector.driver_version, "31.0.15.3179");
  EXPECT_EQ(detector.driver_publish_date, "2023-05-03");
  EXPECT_EQ(detector.second_vendor, "Intel");
  EXPECT_EQ(detector.second_renderer, "Intel(R) UHD Graphics 630");
  EXPECT_EQ(detector.second_driver_version, "30.0.101.1404");
  EXPECT_EQ(detector.second_driver_publish_date, "2022-02-10");
  EXPECT_EQ(detector.card_count, 2);
}

TEST_F(GraphicsCache, EmptyOrZeroUserValuesFallBackToTheMachine) {
  // An empty user text and a zero user qword count as absent, so the machine's Intel and 4 are
  // used.
  PutText(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglVendor", u"");
  PutText(Hive::kLocalMachine, u"Tessarine.exe", u"OpenglVendor", u"Intel");
  PutQword(Hive::kCurrentUser, u"Tessarine.exe", u"OpenglMajorVersion", 0);
  PutQword(Hive::kLocalMachine, u"Tessarine.exe", u"OpenglMajorVersion", 4);
  GraphicInfoDetector detector;
  EXPECT_EQ(detector.opengl_vendor, "Intel");
  EXPECT_EQ(detector.vendor_class, "Intel");
  EXPECT_EQ(detector.opengl_major, 4);
}

TEST_F(GraphicsCache, ValuesOfAnotherTypeCountAsAbsent) {
  // A REG_DWORD count, a REG_SZ major version and a REG_BINARY vendor are each ignored, leaving
  // the defaults 1, 0 and "".
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, Key(u"dxdiag.exe"), u"GraphicCardCount", platform::kRegDword, LittleEndian(2, 4)), 0u);
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, Key(u"Tessarine.exe"), u"OpenglMajorVersion", platform::kRegSz, Utf16Le(u"4")), 0u);
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, Key(u"Tessarine.exe"), u"OpenglVendor", platform::kRegBinary, {'A', 0, 0, 0}), 0u);
  // A REG_EXPAND_SZ is a text, read unexpanded.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, Key(u"Tessarine.exe"), u"OpenglVersion", platform::kRegExpandSz,
                   Utf16Le(u"%VERSION%")), 0u);
  GraphicInfoDetector detector;
  EXPECT_EQ(detector.card_count, 1);
  EXPECT_EQ(detector.opengl_major, 0);
  EXPECT_EQ(detector.opengl_vendor, "");
  EXPECT_EQ(detector.opengl_version, "%VERSION%");
}

TEST(GraphicInfoDetector, WaitReturnsBeforeAnyFetchAndFetchMarksReady) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  GraphicInfoDetector detector;
  // WaitForOpenglInfo returns at once when no fetch has started, leaving ready false.
  detector.WaitForOpenglInfo();
  EXPECT_FALSE(detector.ready);
  detector.FetchOpenglInfo();
  EXPECT_TRUE(detector.ready);
}

TEST(GetPowerStatus, SystemAnswers) {
  struct Case {
    const char* name;
    nlohmann::json power;
    PowerStatus want;
  } cases[] = {
      {"desktop on AC, nothing known", {{"ac_line_status", 1}, {"battery_flag", 128}, {"battery_life_percent", 255}},
       {true, false, 1.0, 0.0, 1, false}},
      {"percent not known on AC", {{"ac_line_status", 1}, {"battery_flag", 1}, {"battery_life_percent", 255}, {"battery_full_life_time", 9000}},
       {true, false, 1.0, 0.0, 1, true}},
      {"on battery, time not known",
       {{"ac_line_status", 0}, {"battery_flag", 2}, {"battery_life_percent", 20}, {"battery_life_time", 0xFFFFFFFFll}},
       {false, false, 0.2, -1.0, 0, true}},
      {"on battery with saver", {{"ac_line_status", 0}, {"battery_flag", 0}, {"battery_life_percent", 40},
                                 {"system_status_flag", 1}, {"battery_life_time", 3600}},
       {false, true, 0.4, 3600.0, 0, true}},
      // On AC power with a partly charged battery the full life time is taken.
      {"charging at 57 percent", {{"ac_line_status", 1}, {"battery_flag", 8}, {"battery_life_percent", 57},
                                  {"battery_life_time", 100}, {"battery_full_life_time", 7200}},
       {true, false, 0.57, 7200.0, 1, true}},
      {"AC status not known counts as online", {{"ac_line_status", 255}, {"battery_flag", 128}, {"battery_life_percent", 255}},
       {true, false, 1.0, 0.0, 255, false}},
  };
  // Each case gets a fresh root. In "charging at 57 percent" the level is 57/100 = 0.57, and on AC
  // the remaining time is the full life time 7200 rather than the life time 100. On battery, a
  // life time of 0xFFFFFFFF becomes -1.
  for (const Case& c : cases) {
    TempMachineRoot root;
    root.DescribeMachine({{"power", c.power}});
    PowerStatus status;
    GetPowerStatus(status);
    EXPECT_EQ(status.ac_online, c.want.ac_online) << c.name;
    EXPECT_EQ(status.battery_saver, c.want.battery_saver) << c.name;
    EXPECT_DOUBLE_EQ(status.battery_level, c.want.battery_level) << c.name;
    EXPECT_DOUBLE_EQ(status.remaining_seconds, c.want.remaining_seconds) << c.name;
    EXPECT_EQ(status.ac_line_status, c.want.ac_line_status) << c.name;
    EXPECT_EQ(status.has_battery, c.want.has_battery) << c.name;
  }
}

// When the system gives no answer, the first four fields get the fallback of online, no saver,
// full and 0 seconds. ac_line_status and has_battery keep their values.
TEST(GetPowerStatus, FailureSetsTheFallbackAndKeepsTheRest) {
  TempMachineRoot root;
  root.DescribeMachine({{"power", false}});
  PowerStatus status{false, true, 0.3, 55.0, 0, true};
  GetPowerStatus(status);
  EXPECT_TRUE(status.ac_online);
  EXPECT_FALSE(status.battery_saver);
  EXPECT_DOUBLE_EQ(status.battery_level, 1.0);
  EXPECT_DOUBLE_EQ(status.remaining_seconds, 0.0);
  EXPECT_EQ(status.ac_line_status, 0);
  EXPECT_TRUE(status.has_battery);
}

}  // namespace

namespace {

using testing_support::DescribeProgram;
using testing_support::InstallProgram;
using testing_support::PutHostFile;
using testing_support::WaitForProgramRuns;
using testing_support::SeedApplicationFolder;

// 0xABCDEF is the default handed to GetQword, so getting it back means no value is stored; a
// stored 0xABCDEF would read as absent too.
std::optional<uint64_t> StoredDemoResult() {
  uint64_t absent = 0xABCDEF;
  uint64_t value = base::reg::GetQword(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetEnvKey(),
                                       u"OpenglDemoResult", absent);
  return value == absent ? std::nullopt : std::optional<uint64_t>(value);
}

TEST(OpenglDemoCheck, StoredResultsComeBackAsSigned32BitNumbers) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  const WString env = base::MultiInst::Instance().GetEnvKey();
  // -2147483648 goes in as a 64-bit pattern and is read back as INT32_MIN, the low 32 bits taken
  // as signed.
  base::reg::SetQword(base::reg::Hive::kLocalMachine, env, u"OpenglDemoResult",
                      static_cast<uint64_t>(int64_t{-2147483648}));
  EXPECT_EQ(GetOpenglDemoResult(), INT32_MIN);
  base::reg::SetQword(base::reg::Hive::kLocalMachine, env, u"OpenglDemoResult", 3);
  EXPECT_EQ(GetOpenglDemoResult(), 3);
  // A stored 0 means the check ran and passed: it is not run again.
  base::reg::SetQword(base::reg::Hive::kLocalMachine, env, u"OpenglDemoResult", 0);
  // The folder exists but holds no checker, so a nonzero result or a changed value would show that
  // a stored 0 did not stop the run.
  SeedApplicationFolder();
  EXPECT_EQ(RunOpenglDemoCheck(), 0);
  EXPECT_EQ(StoredDemoResult(), 0u);
}

TEST(OpenglDemoCheck, AbsentOrReplaceableCheckerStoresNothing) {
  TempMachineRoot root;
  const WString folder = SeedApplicationFolder();
  EXPECT_EQ(RunOpenglDemoCheck(), 0);
  EXPECT_EQ(StoredDemoResult(), std::nullopt);
  // A checker that any account may write (mode 0777) is not run, and nothing is stored.
  PutHostFile(folder + u"\\opengl_checker.exe", "#!/bin/sh\nexit 7\n", 0777);
  EXPECT_EQ(RunOpenglDemoCheck(), 0);
  EXPECT_EQ(StoredDemoResult(), std::nullopt);
}

TEST(OpenglDemoCheck, TrustedCheckerRunsAndItsExitCodeIsStored) {
  struct Case {
    int exit_code;
    uint64_t stored;
  };
  // Exit code -1 is seen as 255, the low eight bits of the exit status, and RunOpenglDemoCheck
  // returns it as an int32_t.
  for (const Case& c : {Case{0, 0u}, Case{7, 7u}, Case{-1, 255u}}) {
    SCOPED_TRACE(c.exit_code);
    TempMachineRoot root;
    const WString folder = SeedApplicationFolder();
    InstallProgram(folder + u"\\opengl_checker.exe");
    DescribeProgram("opengl_checker.exe", {{"exit_code", c.exit_code}});
    EXPECT_EQ(RunOpenglDemoCheck(), static_cast<int32_t>(c.stored));
    EXPECT_EQ(StoredDemoResult(), c.stored);
    const auto runs = WaitForProgramRuns("opengl_checker.exe");
    ASSERT_EQ(runs.size(), 1u);
    // The checker runs with the Application folder as its working folder.
    EXPECT_EQ(runs[0]["working_folder"], platform::Utf16ToUtf8(folder));
    // Only a passed check is final; a failed one is run again by the next ask.
    EXPECT_EQ(RunOpenglDemoCheck(), static_cast<int32_t>(c.stored));
    // After a passed check, a second ask adds no run. After a failed one it runs the checker
    // again, for two runs in all.
    EXPECT_EQ(WaitForProgramRuns("opengl_checker.exe", 2, c.exit_code == 0 ? 0 : 20000).size(),
              c.exit_code == 0 ? 1u : 2u);
  }
}

// A checker of root's that the way to it reaches through the desktop user's link is not run with
// root's rights: the user may point the link elsewhere between the check and the run.
TEST(OpenglDemoCheck, ACheckerReachedThroughAnotherAccountsLinkIsNotRun) {
  // Skipped unless the effective user is root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  TempMachineRoot root;
  const WString folder = SeedApplicationFolder();
  InstallProgram(folder + u"\\opengl_checker.exe");
  // The Application folder is made to lie behind the desktop user's link, so the checker is
  // reached through another account's link; no run and no stored result are expected.
  testing_support::PutBehindTheDesktopUsersLink(folder, root.dir() / "kept");
  EXPECT_EQ(RunOpenglDemoCheck(), 0);
  EXPECT_EQ(StoredDemoResult(), std::nullopt);
  EXPECT_TRUE(testing_support::ProgramRuns().empty());
}

TEST(OpenglDemoCheck, FailedLaunchStoresItsError) {
  TempMachineRoot root;
  const WString folder = SeedApplicationFolder();
  // A file with run permission that is not a program fails to launch. The launch error, 193 here,
  // is returned, stored and read back.
  PutHostFile(folder + u"\\opengl_checker.exe", "not a program", 0755);
  EXPECT_EQ(RunOpenglDemoCheck(), 193);
  EXPECT_EQ(StoredDemoResult(), 193u);
  EXPECT_EQ(GetOpenglDemoResult(), 193);
}

}  // namespace

}  // namespace probe
