/*
 * Checks an address's scheme and characters, then either starts the desktop's opener with it or
 * appends one JSON line for it to a record file under the machine root. RecordedWebPages reads
 * that file back line by line, in the order the lines were appended.
 */
#include "platform/process/web_page.h"

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "platform/core/thread_info.h"
#include "platform/core/win_error.h"
#include "platform/files/append_file.h"
#include "platform/process/desktop_tool.h"

namespace platform {
namespace {

constexpr const char* kRecordName = "opened_urls.jsonl";

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The part after "http://" or "https://"; none for any other scheme.
std::optional<std::string_view> AfterWebScheme(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithIgnoringCase(url, scheme)) return url.substr(scheme.size());
  }
  return std::nullopt;
}

bool Record(std::string_view url) {
  const long long now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const nlohmann::json line = {{"url", url}, {"process_id", CurrentProcessId()}, {"time_ms", now_ms}};
  return AppendToRootFile(kRecordName, line.dump() + "\n");
}

}  // namespace

std::string WebPageRecordPath() { return (MachineRootDir() / kRecordName).string(); }

uint32_t OpenWebPage(std::string_view url) {
  const std::optional<std::string_view> rest = AfterWebScheme(url);
  if (!rest) return kErrorNoAssociation;
  if (rest->empty()) return kErrorInvalidParameter;
  // The whole address is scanned, scheme included: a space, tab, newline, other control byte or
  // DEL gives 87, while bytes from 0x80 up pass.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return kErrorInvalidParameter;
  }
  if (DesktopSessionPresent()) {
    if (std::optional<TrustedCodeFile> opener = FindDesktopTool("url_opener", "/usr/bin/xdg-open")) {
      // When no opener is found or it fails to start, control falls through to recording, so the
      // call still answers 0 unless the append fails.
      if (StartDesktopTool(*opener, {std::string(url)}).ok()) return kErrorSuccess;
    }
  }
  return Record(url) ? kErrorSuccess : kErrorAccessDenied;
}

std::vector<OpenedWebPage> RecordedWebPages() {
  std::vector<OpenedWebPage> pages;
  std::optional<std::string> bytes = ReadSmallFile(WebPageRecordPath());
  if (!bytes) return pages;
  std::istringstream lines(*bytes);
  for (std::string text; std::getline(lines, text);) {
    const nlohmann::json line = ParseJsonText(text).value;
    // A line that is not an object with a string "url" is skipped; process_id and time_ms stay 0
    // when absent or of another type.
    if (!line.is_object() || !line.value("url", nlohmann::json()).is_string()) continue;
    OpenedWebPage page;
    page.url = line["url"].get<std::string>();
    if (line.value("process_id", nlohmann::json()).is_number_unsigned()) page.process_id = line["process_id"].get<uint32_t>();
    if (line.value("time_ms", nlohmann::json()).is_number_integer()) page.time_ms = line["time_ms"].get<long long>();
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace platform
