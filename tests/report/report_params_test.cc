// The machine and product parameters every installer event carries: what the screen, the
// processor, the registry and the stored device ids give, and the fall-backs when they give nothing.
#include "src/report/report_params.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/machine_info.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/xxtea.h"
#include "platform/hardware/screen.h"
#include "probe/machine_guid.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace report {

namespace {

namespace fs = std::filesystem;
using platform::Hive;

// Each test gets a machine root described as elevated, and the product instance is initialised
// under u"Tessaro" so the registry keys below resolve under it.
class ReportParams : public testing::Test {
 protected:
  ReportParams() {
    root_.DescribeMachine({{"elevated", true}});
    base::MultiInst::Instance().Init(u"Tessaro");
  }
  // Builds a fresh set of volatile getters on every call and runs the one for key, so each read
  // sees the registry and machine description as they are at that moment. at throws
  // std::out_of_range for an unknown key.
  std::string Get(const char* key) {
    report_sdk::SignetParamGetters getters;
    param::InitVolatileParams(getters);
    return getters.at(key)();
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(ReportParams, TheScreenGivesDpiSizeAndResolution) {
  struct Case {
    const char* name;
    nlohmann::json screen;
    const char16_t* stored_dpi;
    std::string dpi, inch, resolution;
  };
  // Worked values: 96 dpi gives 96/96 = "1.00", and the 527x296 mm diagonal is about 604 mm, or
  // 23.8 inches. 144 dpi gives "1.50", and 597x336 mm is about 685 mm, or 27.0 inches. In the
  // third case the stored "1.75" wins over 120/96, and with no size "0.0" is reported. With no
  // screen the getters report "0.00", "-1" and "0x0".
  const Case cases[] = {
      {"96 dpi", {{"width", 1920}, {"height", 1080}, {"dpi", 96}, {"width_mm", 527}, {"height_mm", 296}},
       nullptr, "1.00", "23.8", "1920x1080"},
      {"144 dpi", {{"width", 2560}, {"height", 1440}, {"dpi", 144}, {"width_mm", 597}, {"height_mm", 336}},
       nullptr, "1.50", "27.0", "2560x1440"},
      {"120 dpi, the engine's stored value first", {{"width", 1366}, {"height", 768}, {"dpi", 120}}, u"1.75", "1.75",
       "0.0", "1366x768"},
      {"no screen device context", false, nullptr, "0.00", "-1", "0x0"},
  };
  for (const Case& c : cases) {
    // Without the null first, keys from an earlier case, such as width_mm, would stay in a later
    // one.
    root_.DescribeMachine({{"screen", nullptr}});  // a merge patch: the case's screen replaces the last one
    root_.DescribeMachine({{"screen", c.screen}});
    const WString engine_key = base::MultiInst::Instance().GetRegKey(base::kComponentApplication);
    // Cases without a stored value delete it, so an earlier case's CurrentDpi does not carry over.
    if (c.stored_dpi) {
      ASSERT_TRUE(base::reg::SetString(Hive::kCurrentUser, engine_key, u"CurrentDpi", c.stored_dpi));
    } else {
      base::reg::DeleteValue(engine_key, {u"CurrentDpi"});
    }
    EXPECT_EQ(Get("dpi"), c.dpi) << c.name;
    EXPECT_EQ(Get("screen_inch"), c.inch) << c.name;
    EXPECT_EQ(Get("resolution"), c.resolution) << c.name;
  }
}

TEST_F(ReportParams, TheHostScreenIsTheFirstConnectedDisplay) {
  const fs::path drm = root_.dir() / "drm";
  auto connector = [&](const std::string& name, const std::string& status, const std::string& modes,
                       int width_cm, int height_cm) {
    fs::create_directories(drm / name);
    std::ofstream(drm / name / "status") << status << "\n";
    std::ofstream(drm / name / "modes") << modes;
    // In an EDID block, bytes 21 and 22 hold the screen's width and height in centimetres; the
    // test expects them read as 600 and 340 mm.
    std::string edid(128, '\0');
    edid[21] = static_cast<char>(width_cm);
    edid[22] = static_cast<char>(height_cm);
    std::ofstream(drm / name / "edid", std::ios::binary) << edid;
  };
  // A directory without a status file has to be skipped rather than treated as a display.
  fs::create_directories(drm / "card0");  // the card itself has no status
  connector("card0-DP-1", "disconnected", "", 0, 0);
  // The first mode line, 3840x2160, is expected to be taken as the resolution.
  connector("card0-HDMI-A-1", "connected", "3840x2160\n1920x1080\n", 60, 34);
  const auto screen = platform::ReadHostScreen(drm);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 3840);
  EXPECT_EQ(screen->height, 2160);
  EXPECT_EQ(screen->width_mm, 600);
  EXPECT_EQ(screen->height_mm, 340);
  EXPECT_EQ(screen->dpi, 96);
  // With the only connected connector gone, no screen is found.
  fs::remove_all(drm / "card0-HDMI-A-1");
  EXPECT_FALSE(platform::ReadHostScreen(drm));
}

TEST_F(ReportParams, SpecialInstructionsSumTheProcessorsFeatureBits) {
  // The feature bits: CPUID leaf 1 ECX bit 28 is AVX, bit 25 AES-NI and bit 22 MOVBE; leaf 7 EBX
  // bit 5 is AVX2.
  constexpr uint32_t kAvx = 1u << 28, kAes = 1u << 25, kMovbe = 1u << 22, kAvx2 = 1u << 5;
  struct Case {
    uint32_t leaf1_ecx, leaf7_ebx, expected;
  };
  // The result reads as one decimal digit per feature: MOVBE alone gives 1000, AVX, AES and AVX2
  // together give 111, and all four give 1111.
  const Case cases[] = {{kAvx | kAes, kAvx2, 111}, {kAvx | kAes | kMovbe, kAvx2, 1111}, {0, 0, 0}, {kMovbe, 0, 1000}};
  for (const Case& c : cases) {
    // Each leaf maps to its {eax, ebx, ecx, edx}; "*" answers every other leaf with zeros.
    root_.DescribeMachine({{"cpuid", {{"0x1", {0, 0, c.leaf1_ecx, 0}}, {"0x7", {0, c.leaf7_ebx, 0, 0}}, {"*", {0, 0, 0, 0}}}}});
    EXPECT_EQ(param::CpuSpecialInstructions(), c.expected);
  }
}

TEST_F(ReportParams, StoredValuesAndTheirAbsence) {
  const WString product = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
  EXPECT_EQ(Get("hyperv_enable"), "") << "absent, not -2";
  EXPECT_EQ(Get("vt_enable"), "");
  // -1 is stored as an unsigned qword and expected back as "-1", so the getter reads the value as
  // signed.
  ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, product, u"HyperVState", static_cast<uint64_t>(-1)));
  ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, product, u"VtState", 1));
  EXPECT_EQ(Get("hyperv_enable"), "-1");
  EXPECT_EQ(Get("vt_enable"), "1");
  EXPECT_EQ(Get("client_type"), "") << "no client type stored";
  // Fall-backs when nothing is stored: -1 for tray mode, 0 boots, and media channel 2000.
  EXPECT_EQ(Get("is_system_tray_mode"), "-1");
  EXPECT_EQ(Get("image_boot_count"), "0");
  EXPECT_EQ(Get("media_channel"), "2000");
  for (const char* empty : {"zuno40", "zuno32", "imei", "login_openid", "login_type"}) EXPECT_EQ(Get(empty), "") << empty;
  EXPECT_EQ(Get("region"), "CN");
  EXPECT_EQ(Get("guid"), base::vezk_guid::GetMachineGuid());
}

TEST_F(ReportParams, DeviceIdsAreDecipheredUnderTheMachineGuid) {
  EXPECT_EQ(param::GetOaid(1), "") << "nothing stored";
  const WString env = base::MultiInst::Instance().GetEnvKey();
  const std::string guid = base::vezk_guid::GetMachineGuid();
  // Each device id is stored XXTEA-encrypted, with the machine guid as the key and base64 text, in
  // the current-user environment key.
  ASSERT_TRUE(base::reg::SetString(Hive::kCurrentUser, env, u"VWiDioa",
                                   platform::Utf8ToUtf16(base::XxteaEncryptBase64(guid, "win-device-id"))));
  ASSERT_TRUE(base::reg::SetString(Hive::kCurrentUser, env, u"VMoDioa",
                                   platform::Utf8ToUtf16(base::XxteaEncryptBase64(guid, "mobile-device-id"))));
  // Kind 1 reads VWiDioa and kind 3 reads VMoDioa; nothing is stored for kind 2, so it stays
  // empty.
  EXPECT_EQ(param::GetOaid(1), "win-device-id");
  EXPECT_EQ(param::GetOaid(3), "mobile-device-id");
  EXPECT_EQ(param::GetOaid(2), "");
}

TEST_F(ReportParams, FixedParametersFallBackAndEachRunHasItsOwnSession) {
  constexpr uint64_t kGib = 1ull << 30;
  // With no installed size, the total bytes are used: 8 GiB minus 200 MiB rounds up to "8".
  root_.DescribeMachine({{"memory", {{"installed_kb", false}, {"total_bytes", 8 * kGib - 200 * (1ull << 20)}}}});
  // Clears cached machine info so the new memory description is read; the second reset keeps these
  // values out of later tests.
  base::ResetMachineInfoForTesting();
  report_sdk::SignetParams first, second;
  param::InitFixedParams(first);
  param::InitFixedParams(second);
  base::ResetMachineInfoForTesting();
  EXPECT_EQ(first.at("physical_memory"), "8") << "total memory rounded up to whole GiB";
  // Two initialisations in one run must still get different session ids.
  EXPECT_NE(first.at("session_id"), second.at("session_id"));
  EXPECT_EQ(first.at("vezk_guid"), base::vezk_guid::GetMachineGuid());
  EXPECT_EQ(first.at("biz_id"), "Tessaro");
  EXPECT_EQ(first.at("system_type"), "windows");
  EXPECT_EQ(first.at("opengl_demo_enable"), "-10240") << "no check result stored";
  EXPECT_EQ(first.at("image_type"), "-1") << "no image files";
}

}  // namespace

}  // namespace report
