// The progress line's texts and bar values, and the failure texts, for the window's inputs.
#include "src/wrapper/progress_texts.h"

#include <gtest/gtest.h>

#include "base/text_conv.h"

namespace wrapper {

namespace {

// Converts to UTF-8 so the expected texts can be written as plain UTF-8 literals.
std::string Utf8(const platform::WString& text) { return base::WideToUtf8(text); }

TEST(ProgressTexts, TheEnginesDownloadFillsItsShareOfTheBar) {
  struct Case {
    std::optional<double> percent;
    double scale;
    std::optional<int32_t> type;
    const char* text;
    int bar;
  } cases[] = {
      {50, 0.18, std::nullopt, "9.00% 正在下载Tessaro组件，请稍候...", 9},
      {50, 1.0, 1, "50.00% 正在下载Tessaro组件，请稍候...", 50},
      {std::nullopt, 1.0, 2, "0.00% 正在下载虚拟化组件，请稍候...", 0},
      {99.999, 1.0, 12, "100.00% 正在下载Ulvar引擎，请稍候...", 99},
      {33.3, 0.18, 0, "5.99% 正在下载Other，请稍候...", 5},
      {10, 1.0, 7, "10.00% 正在下载，请稍候...", 10},
      {10, 1.0, 13, "10.00% 正在下载，请稍候...", 10},
      {10, 1.0, -1, "10.00% 正在下载，请稍候...", 10},
  };
  // The text is rounded to two places, but the bar is cut to a whole number: 50 at scale 0.18
  // gives 9.00% and 9; 33.3 at 0.18 gives 5.994, so 5.99% and 5; 99.999 shows 100.00% but a bar of
  // 99. A missing percent counts as 0, and types 7, 13 and -1 get the text with no name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ProgressLine line = EngineDownloadLine(c.percent, c.scale, c.type);
    EXPECT_EQ(Utf8(line.text), c.text);
    EXPECT_EQ(line.bar, c.bar);
  }
}

TEST(ProgressTexts, InstallingNamesTheComponentOrTheEnvironment) {
  EXPECT_EQ(Utf8(InstallingText(u"安装", 3)), "正在安装Android子系统，请稍候...");
  EXPECT_EQ(Utf8(InstallingText(u"运行", 6)), "正在运行KX小程序组件，请稍候...");
  EXPECT_EQ(Utf8(InstallingText(u"安装", 4)), "正在安装Parleo小程序组件，请稍候...");
  EXPECT_EQ(Utf8(InstallingText(u"安装", 5)), "正在安装云游戏组件，请稍候...");
  // With no component the text names no component and has no ellipsis.
  EXPECT_EQ(Utf8(InstallingText(u"安装", std::nullopt)), "正在准备所需环境");
}

TEST(ProgressTexts, TheStoresDownloadFillsTheRestOfTheBar) {
  struct Case {
    const char* percent;
    double scale;
    std::optional<double> value;
  } cases[] = {
      {"0.5", 0.18, 59},
      {"0.500000", 0.18, 59},
      {"0", 0.18, 18},
      {"1", 0.18, 100},
      {"0.95", 1.0, 100},
      {"0.25", 0, 25},
      {"", 0.18, std::nullopt},
      {"abc", 0.18, std::nullopt},
      {"0.5x", 0.18, std::nullopt},
      {" 0.5", 0.18, std::nullopt},
      {"nan", 0.18, std::nullopt},
      {"inf", 0.18, std::nullopt},
      {"1e-1", 0.18, std::nullopt},
      {"0,5", 0.18, std::nullopt},
      // A fraction past an end is drawn at that end: no line above 100 % or below the engine's share.
      {"1.5", 0.18, 100},
      {"-0.1", 0.18, 18},
      {"123456789012345678901234567890", 0.18, 100},
  };
  // The value is scale×100 plus the fraction times the rest: "0.5" at 0.18 gives 18 + 0.5×82 = 59,
  // "0" gives 18, "1" gives 100, and at scale 0 "0.25" gives 25. Any text that is not a plain
  // decimal (empty, a trailing or leading character, nan, inf, an exponent, a comma) gives no
  // value.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.percent + "\" at " + std::to_string(c.scale));
    std::optional<double> value = AppDownloadValue(c.percent, c.scale);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
      EXPECT_NEAR(*value, *c.value, 1e-9);
    }
  }
  // 0.18 of the bar is the engine's; half of the app's download is 59 on the line and on the bar.
  ProgressLine line = DownloadingLine(*AppDownloadValue("0.5", 0.18), u"");
  EXPECT_EQ(Utf8(line.text), "59.00% 正在下载，请稍候...");
  EXPECT_EQ(line.bar, 59);
}

TEST(ProgressTexts, FailureTextsByResultCode) {
  struct Case {
    int32_t code;
    bool sdk_page;
    const char* text;
  } cases[] = {
      {2, false, "网络下载失败，请检查网络后重新安装[2]"},
      {1, false, "网络下载失败，请检查网络后重新安装[1]"},
      {7, false, "网络下载失败，请检查网络后重新安装[7]"},
      {2, true, "安装失败，请重新尝试下载[2]"},
      {105, true, "安装失败，请重新尝试下载[105]"},
      {105, false, "安装失败，请重试[105]"},
      {5, false, "安装失败，请重试[5]"},
      {6, false, "安装失败，请重试[6]"},
      {102, false, "安装失败，请重试[102]"},
      {0, false, "安装失败，请重试[0]"},
  };
  // On the ordinary page, codes 1, 2 and 7 get the network text and the others get the generic
  // retry text. On the SDK page every code, 2 included, gets its own text. The code always ends
  // the text in brackets.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf8(FailureText(c.code, c.sdk_page)), c.text);
  }
}

}  // namespace

}  // namespace wrapper
