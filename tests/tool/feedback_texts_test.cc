// What the help buttons hand to the user: the remote path of a diagnosis, the error-code and
// clipboard texts, the support page's address, and the clipboard copy when the clipboard fails.
#include "src/tool/feedback_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/environment.h"
#include "platform/shell/clipboard.h"
#include "platform/shell/global_memory.h"
#include "probe/machine_guid.h"
#include "src/config/global_config.h"
#include "src/tool/diagnosis_remote_path.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

using namespace std::chrono_literals;

// TZ for the object's lifetime.
class ScopedZone {
 public:
  // Keeps the TZ the process had, if any, before overwriting it (the 1 lets setenv replace an
  // existing value), so the destructor can put it back.
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
  }
  // Restores the kept zone, or removes TZ when there was none, so a later case or test sees the
  // zone the process started with; both branches are cast to void to give the conditional one
  // type.
  ~ScopedZone() { old_ ? static_cast<void>(::setenv("TZ", old_->c_str(), 1)) : static_cast<void>(::unsetenv("TZ")); }

 private:
  // Empty when TZ was unset on entry.
  std::optional<std::string> old_;
};

TEST(DiagnosisRemotePath, NamesTheLocalDayTheMachineAndTheId) {
  testing_support::TempMachineRoot root;
  // 2024 is a leap year: 24h * 137 is the midnight that starts 17 May, and 24h * 366 - 1h is 31
  // December at 23:00 UTC, the last hour of the year.
  struct Case {
    const char* zone;
    std::chrono::hours since_new_year;  // the fake clock's calendar starts at 2024-01-01 00:00 UTC
    const char* date;
  } cases[] = {
      {"UTC0", 24h * 136 + 20h, "2024/05/16"},  // 16 May, 20:00 UTC
      {"CST-8", 24h * 136 + 20h, "2024/05/17"},  // the same moment, 04:00 on the 17th at UTC+8
      {"UTC0", 24h * 137, "2024/05/17"},
      {"UTC0", 24h * 366 - 1h, "2024/12/31"},
  };
  for (const Case& c : cases) {
    // The zone is set before the clock and the texts exist, and it stays set until the end of this
    // case's iteration.
    ScopedZone zone(c.zone);
    // Each case gets a new fake clock that starts at the calendar's start, so Advance gives an
    // absolute moment rather than adding to the last case's.
    base::FakeClock clock;
    base::ScopedClockOverride use(clock);
    clock.Advance(c.since_new_year);
    EXPECT_EQ(feedback::DiagnosisDateText(), c.date) << c.zone;
    // The expected path is tessaro/diagnosis/, then the same date text, then this root's machine
    // GUID, then the id unchanged with .7z appended, so it follows whatever GUID the root gives.
    EXPECT_EQ(feedback::DiagnosisRemotePath("17159328000000000"),
              std::string("tessaro/diagnosis/") + c.date + "/" + base::vezk_guid::GetMachineGuid() + "/17159328000000000.7z");
  }
}

TEST(FeedbackTexts, ErrorCodeAndClipboardTextCarryTheExitCodeAndChannelNow) {
  testing_support::TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  // The cases run in order against one root, so a written channel stays for the next case: the
  // third case replaces the 3001 of the second. With no value the text shows 2000. A value of
  // 0xFFFFFFFF is printed unsigned as 4294967295, and an exit code of -1 gives code--1, the
  // format's dash followed by the minus sign.
  struct Case {
    int exit_code;
    std::optional<uint64_t> channel;  // the registry value, absent when none
    // The four d fields follow the exit code; in every case here they are 0.
    const char* error_code_text;
    const char* clipboard;
  } cases[] = {
      {0, std::nullopt, "code-0-d0-0-d1-0-d2-0-d3-0", "Diagnosis Path: p\nChannel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0"},
      {102, 3001, "code-102-d0-0-d1-0-d2-0-d3-0", "Diagnosis Path: p\nChannel Id: 3001\ncode-102-d0-0-d1-0-d2-0-d3-0"},
      {-1, 0xFFFFFFFFull, "code--1-d0-0-d1-0-d2-0-d3-0",
       "Diagnosis Path: p\nChannel Id: 4294967295\ncode--1-d0-0-d1-0-d2-0-d3-0"},
  };
  // The exit code lives in the process-wide configuration, so its value is kept here and put back
  // after the loop for the tests that follow.
  const int kept = config::GlobalConfig().exit_code.load();
  for (const Case& c : cases) {
    config::GlobalConfig().exit_code = c.exit_code;
    // The fresh machine has no value: the first case runs before any is written.
    if (c.channel)
      base::reg::SetQword(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"ChannelId", *c.channel);
    // The code text is made once and passed on, so the clipboard text is checked as the path, the
    // channel and exactly this code, one to a line.
    const std::string code = feedback::ErrorCodeText();
    EXPECT_EQ(code, c.error_code_text);
    EXPECT_EQ(feedback::DiagnosisClipboardText("p", code), c.clipboard);
  }
  config::GlobalConfig().exit_code = kept;
}

TEST(FeedbackTexts, TheSupportPageCarriesTheMachinesFactsEncoded) {
  testing_support::TempMachineRoot root;
  // The 15 near the URL's end comes from this memory: 16384 - 200 = 16184 MiB, about 15.8 GiB,
  // counted in whole GiB.
  root.DescribeMachine(
      {{"cpuid", testing_support::DescribedCpu("GenuineIntel").Brand("Intel(R) Core(TM) i5-9400F CPU @ 2.90GHz").Table()},
       {"memory", {{"total_bytes", (16ull << 30) - (200ull << 20)}}}});  // 16 GiB, of which the system sees less
  // The logo address reappears as the avatar value, wrapped in %22 quotes and percent-encoded.
  root.SetSettings({{"support_page_url", "https://support.example/product/612409"},
                    {"support_logo_url", "https://support.example/static/desktop/img/products/def-product-logo.png"}});
  // The openid passed below ends in 3fa9, the same four characters that end the nickname;
  // clientInfo starts with the CPU brand and a %7C, an encoded bar.
  const std::string prefix =
      "https://support.example/product/612409?nickname=%E9%9A%90%E5%A3%AB3fa9"
      "&avatar=%22https%3A%2F%2Fsupport.example%2Fstatic%2Fdesktop%2Fimg%2Fproducts%2Fdef-product-logo.png%22"
      "&openid=0123456789abcdef0123456789ab3fa9"
      "&clientInfo=Intel%28R%29%20Core%28TM%29%20i5-9400F%20CPU%20%40%202.90GHz%7C";
  // After the devices come a bar and the memory, then the client version and the OS. Then comes
  // customInfo: the product tag, the remote path, three nulls and a 0, joined by encoded bars.
  const std::string suffix =
      "%7C15&clientVersion=3.0.91.0&osVersion=windows%7C10.0.19045"
      "&customInfo=velmora-install%7Ctessaro%2Fdiagnosis%2F2024%2F05%2F17%2Fx%2F1.7z%7Cnull%7Cnull%7Cnull%7C0";
  struct Case {
    const char* name;
    nlohmann::json adapters;
    // Distinct adapter descriptions, sorted and joined by %3B, an encoded semicolon.
    std::string devices;  // encoded
  } cases[] = {
      {"each description once, in byte order",
       {{{"description", "NVIDIA GeForce GTX 1050"}},
        {{"description", "Intel(R) UHD Graphics 630"}},
        {{"description", "NVIDIA GeForce GTX 1050"}}},
       "Intel%28R%29%20UHD%20Graphics%20630%3BNVIDIA%20GeForce%20GTX%201050"},
      {"no adapters: two bars side by side", nlohmann::json::array(), ""},
  };
  for (const Case& c : cases) {
    // Only the adapters change between cases; the CPU brand and the memory described above still
    // appear in each expected URL.
    root.DescribeMachine({{"display_adapters", c.adapters}});
    EXPECT_EQ(feedback::BuildFeedbackUrl("0123456789abcdef0123456789ab3fa9", feedback::kProductTag,
                                         "tessaro/diagnosis/2024/05/17/x/1.7z", "3.0.91.0"),
              prefix + c.devices + suffix)
        << c.name;
  }
}

TEST(FeedbackTexts, AClipboardThatFailsKeepsWhatItHeld) {
  testing_support::TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  // Global memory blocks alive before the cases, so the test can show that each failed copy leaves
  // no block behind.
  const size_t live = platform::LiveGlobalBlocks();
  const std::string before = "Diagnosis Path: before\nChannel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0";
  struct Case {
    const char* failing;
    // No value means the recorded clipboard holds no text at all.
    std::optional<std::string> left;
  } cases[] = {
      {"OpenClipboard", before},  // held by another program
      {"GlobalAlloc", before},    // the text's block is made before the clipboard is emptied
      {"GlobalLock", before},
      {"SetClipboardData", std::nullopt},  // emptied, as the clipboard always is when it is taken
  };
  for (const Case& c : cases) {
    const char* failing = c.failing;
    // With no failure set, this copy succeeds, so each case starts from the same text; the ASSERT
    // stops the test if it does not.
    root.DescribeMachine({{"clipboard_fail", nullptr}});
    feedback::CopyDiagnosisInfoToClipboard("before", "code-0-d0-0-d1-0-d2-0-d3-0");
    ASSERT_EQ(platform::RecordedClipboardText(), before);
    // The named step then fails during the second copy.
    root.DescribeMachine({{"clipboard_fail", failing}});
    feedback::CopyDiagnosisInfoToClipboard("after", "code-0-d0-0-d1-0-d2-0-d3-0");  // never throws
    EXPECT_EQ(platform::RecordedClipboardText(), c.left) << failing;
    EXPECT_EQ(platform::LiveGlobalBlocks(), live) << failing << ": a block the clipboard did not take is freed";
    // The clipboard was closed again: this process can open it.
    root.DescribeMachine({{"clipboard_fail", nullptr}});
    // Opening and closing succeed only if the failed copy closed the clipboard; closing again
    // leaves it free for the next case.
    ASSERT_TRUE(platform::OpenClipboard().ok()) << failing;
    ASSERT_TRUE(platform::CloseClipboard().ok()) << failing;
  }
}

}  // namespace

}  // namespace tool
