#include "src/tool/feedback_texts.h"

#include <cstring>
#include <set>

#include <fmt/format.h>

#include "base/clipboard_scope.h"
#include "base/machine_info.h"
#include "base/product_env.h"
#include "base/strings.h"
#include "base/text_conv.h"
#include "platform/core/machine_root.h"
#include "platform/hardware/display_devices.h"
#include "platform/hardware/memory_status.h"
#include "platform/shell/clipboard.h"
#include "src/config/global_config.h"

namespace feedback {
namespace {

constexpr char kDefaultSupportPage[] = "https://feedback.quillon.example/product/612409";
constexpr char kDefaultSupportLogo[] = "https://feedback.quillon.example/static/desktop/img/products/def-product-logo.png";
constexpr char kNicknamePrefix[] = "隐士";

using base::clipboard::ClipboardException;
using base::clipboard::ClipboardScope;

// Throws "<step> fail" with the call's error when it failed.
template <typename T>
void ThrowIfFailed(const char* step, const platform::Result<T>& result) {
  if (!result.ok()) throw ClipboardException(std::string(step) + " fail", static_cast<int32_t>(result.error()));
}

// The text's block is made before the clipboard is opened and emptied: a block that cannot be had
// leaves the user's clipboard as it was.
void PutOnClipboard(const std::string& text) {
  const platform::Result<platform::GlobalHandle> block = platform::GlobalAlloc(text.size() + 1);
  ThrowIfFailed("GlobalAlloc", block);
  ClipboardScope scope(false, *block);
  const platform::Result<void*> bytes = platform::GlobalLock(scope.memory);
  ThrowIfFailed("GlobalLock", bytes);
  std::memcpy(*bytes, text.c_str(), text.size() + 1);
  ThrowIfFailed("GlobalUnlock", platform::GlobalUnlock(scope.memory));
  ThrowIfFailed("OpenClipboard", platform::OpenClipboard());
  scope.opened = true;
  // Emptying only rewrites the record that the data below replaces.
  static_cast<void>(platform::EmptyClipboard());
  ThrowIfFailed("SetClipboardData", platform::SetClipboardData(platform::kClipboardText, scope.memory));
  scope.memory = nullptr;  // the clipboard's now
}

// The display devices' descriptions, each once, in byte order, joined by ";".
std::string DisplayDevicesText() {
  std::set<std::string> devices;
  for (uint32_t i = 0;; ++i) {
    std::optional<platform::WString> device = platform::EnumDisplayDeviceString(i);
    if (!device) break;
    devices.insert(base::WideToUtf8(*device));
  }
  std::string text;
  for (const std::string& device : devices) text += device + ";";
  if (!text.empty()) text.pop_back();
  return text;
}

// The last four characters of the id (all of a shorter one).
std::string LastFour(const std::string& id) { return id.size() > 4 ? id.substr(id.size() - 4) : id; }

}  // namespace

std::string ErrorCodeText() {
  return fmt::format("code-{}-d0-0-d1-0-d2-0-d3-0", config::GlobalConfig().exit_code.load());
}

std::string DiagnosisClipboardText(const std::optional<std::string>& remote_path, const std::string& error_code_text) {
  const std::string facts = fmt::format(
      "Channel Id: {}\n{}", static_cast<uint32_t>(base::MultiInst::Instance().GetChannelId()), error_code_text);
  return remote_path ? fmt::format("Diagnosis Path: {}\n{}", *remote_path, facts) : facts;
}

void CopyDiagnosisInfoToClipboard(const std::optional<std::string>& remote_path, const std::string& error_code_text) {
  try {
    PutOnClipboard(DiagnosisClipboardText(remote_path, error_code_text));
  } catch (const ClipboardException&) {
    // The user finds nothing new to paste; the page and the diagnosis go on.
  }
}

std::string BuildFeedbackUrl(const std::string& machine_guid, const std::string& product_tag,
                             const std::string& diagnosis_info, const std::string& installer_version) {
  const std::string client_info = fmt::format("{}|{}|{}", base::GetCpuVendor().brand, DisplayDevicesText(),
                                              platform::GlobalMemoryStatus().total_physical >> 30);
  const std::string custom_info = fmt::format("{}|{}|null|null|null|0", product_tag, diagnosis_info);
  const std::string avatar = "\"" + platform::SettingString("support_logo_url", kDefaultSupportLogo) + "\"";
  return platform::SettingString("support_page_url", kDefaultSupportPage) +
         "?nickname=" + base::UrlEncode(kNicknamePrefix + LastFour(machine_guid)) +
         "&avatar=" + base::UrlEncode(avatar) + "&openid=" + base::UrlEncode(machine_guid) +
         "&clientInfo=" + base::UrlEncode(client_info) + "&clientVersion=" + base::UrlEncode(installer_version) +
         "&osVersion=" + base::UrlEncode("windows|" + base::GetOsVersionText()) +
         "&customInfo=" + base::UrlEncode(custom_info);
}

}  // namespace feedback
