// What the installer window's progress line says and where its bar stands: the engine's download
// and install, the store's download and install of the app, and the failure texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/core/wide_text.h"

namespace wrapper {

// The name of a component in the window's texts; a component of no known type has an empty name,
// and an event that names none speaks of the engine (type 1).
platform::WString ComponentDisplayName(std::optional<int32_t> type);

struct ProgressLine {
  platform::WString text;
  int bar = 0;
};

// "{:.2f}% 正在下载{}，请稍候..." at `value`, the bar at `value` cut to a whole number.
ProgressLine DownloadingLine(double value, const platform::WString& name);
// The engine's own download: `percent` (0 when absent) of the share `scale` of the bar.
ProgressLine EngineDownloadLine(std::optional<double> percent, double scale, std::optional<int32_t> component_type);
// "正在{action}{name}，请稍候..." for a component; "正在准备所需环境" without one.
platform::WString InstallingText(const platform::WString& action_word, std::optional<int32_t> component_type);
// "正在{action}{name}，请稍候..." for the store's install of the app.
platform::WString InstallingNamedText(const platform::WString& action_word, const platform::WString& name);

// The store's download of the app fills the rest of the bar above the engine's share `scale`:
// (1 - scale)·p·100 + scale·100 for the fraction p of `percent_text`, held within 0 to 1 so that
// the line stays within the bar. None when the text is not a plain decimal number.
std::optional<double> AppDownloadValue(std::string_view percent_text, double scale);
// The fraction of `percent_text` as it stands ("0.5", "1.2"); none when the text is not a plain
// decimal number.
std::optional<double> ReadFraction(std::string_view percent_text);

// The result codes whose failure is the network's: no component list, a download that failed,
// and an engine package that arrived damaged.
bool IsNetworkFailure(int32_t result_code);
// The failure line for the install's result code: the store SDK's page asks for a new download,
// a network failure for a look at the network, anything else for another try.
platform::WString FailureText(int32_t result_code, bool sdk_page);

}  // namespace wrapper
