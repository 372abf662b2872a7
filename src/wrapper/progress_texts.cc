/*
 * Builds the progress line texts and bar values for the installer window. Component names come
 * from a table indexed by component type, and an absent type is taken as the engine. A download
 * formats its percentage to two decimals and cuts it to a whole bar value. The store's app
 * download is mapped onto the part of the bar above the engine's share. Failure texts pick one of
 * three lines by page and result code, each ending with the code in brackets.
 */
#include "src/wrapper/progress_texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/text_conv.h"
#include "src/impl/install_interface.h"

using platform::WString;

namespace wrapper {

namespace {

constexpr int32_t kEngineComponent = 1;

// Entries 7 to 11 are empty, so those types show no name, just as an out-of-range type does.
constexpr std::array<const char16_t*, 13> kComponentNames = {
    u"Other", u"Tessaro组件", u"虚拟化组件", u"Android子系统", u"Parleo小程序组件", u"云游戏组件", u"KX小程序组件",
    u"", u"", u"", u"", u"", u"Ulvar引擎"};

// The text the window shows; fmt formats numbers the same whatever the locale.
template <typename... Args>
WString Text(fmt::format_string<Args...> pattern, Args&&... args) {
  return base::Utf8ToWide(fmt::format(pattern, std::forward<Args>(args)...));
}

}  // namespace

WString ComponentDisplayName(std::optional<int32_t> type) {
  const int32_t t = type.value_or(kEngineComponent);
  // A negative or out-of-range type gives an empty name rather than an out-of-bounds read.
  if (t < 0 || t >= static_cast<int32_t>(kComponentNames.size())) return {};
  return kComponentNames[t];
}

ProgressLine DownloadingLine(double value, const WString& name) {
  // The cast truncates: 42.99 shows "42.99%" with the bar at 42.
  return {Text("{:.2f}% 正在下载{}，请稍候...", value, base::WideToUtf8(name)), static_cast<int>(value)};
}

ProgressLine EngineDownloadLine(std::optional<double> percent, double scale, std::optional<int32_t> component_type) {
  // For example, percent 50 with scale 0.4 gives 20 on the bar and "20.00%".
  return DownloadingLine(percent.value_or(0) * scale, ComponentDisplayName(component_type));
}

WString InstallingText(const WString& action_word, std::optional<int32_t> component_type) {
  // Unlike ComponentDisplayName, an absent type here gives the preparing text, not the engine's
  // name.
  if (!component_type) return u"正在准备所需环境";
  return InstallingNamedText(action_word, ComponentDisplayName(component_type));
}

WString InstallingNamedText(const WString& action_word, const WString& name) {
  return Text("正在{}{}，请稍候...", base::WideToUtf8(action_word), base::WideToUtf8(name));
}

std::optional<double> ReadFraction(std::string_view percent_text) {
  double fraction = 0;
  const char* end = percent_text.data() + percent_text.size();
  // The fixed format rejects exponents, and from_chars accepts no leading whitespace or '+'.
  auto [stop, ec] = std::from_chars(percent_text.data(), end, fraction, std::chars_format::fixed);
  // stop != end rejects trailing characters such as "0.5%", and non-finite results are refused as
  // well.
  if (percent_text.empty() || ec != std::errc() || stop != end || !std::isfinite(fraction)) return std::nullopt;
  return fraction;
}

std::optional<double> AppDownloadValue(std::string_view percent_text, double scale) {
  // With scale 0.4, "0.5" gives 0.6·0.5·100 + 40 = 70. "1.2" is held at 1 and gives 100, and
  // "-0.3" gives 40.
  std::optional<double> p = ReadFraction(percent_text);
  if (!p) return std::nullopt;
  // A fraction past either end draws the line at that end.
  return (1 - scale) * std::clamp(*p, 0.0, 1.0) * 100 + scale * 100;
}

bool IsNetworkFailure(int32_t result_code) {
  return result_code == impl::kInstQueryComponentsFailed || result_code == impl::kInstDownloadFailed ||
         result_code == impl::kInstEngineMd5Mismatch;
}

WString FailureText(int32_t result_code, bool sdk_page) {
  // The SDK page's text wins even for a network failure.
  if (sdk_page) return Text("安装失败，请重新尝试下载[{}]", result_code);
  if (IsNetworkFailure(result_code)) return Text("网络下载失败，请检查网络后重新安装[{}]", result_code);
  return Text("安装失败，请重试[{}]", result_code);
}

}  // namespace wrapper
