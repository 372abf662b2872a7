/*
 * Saves a ShellLink as a JSON object tagged with kFormat and reads it back through the file
 * layer's Windows-path reads and writes. Saving and loading first require the calling thread to be
 * in a COM apartment and report Windows errors as HRESULTs. ListShellLinks scans the folder's host
 * directory and parses each .lnk file it can read.
 */
#include "platform/shell/shell_link.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/json_parse.h"
#include "platform/core/win_error.h"
#include "platform/files/file_ops.h"

namespace platform::shell {
namespace {

constexpr const char* kFormat = "tessaro-shell-link/1";

com::HResult FromWinError(uint32_t error) {
  // Wraps the error in the Win32 facility; for example, error 2 becomes 0x80070002, and success
  // stays kOk.
  return error == kErrorSuccess ? com::kOk : static_cast<com::HResult>(0x80070000u | (error & 0xFFFFu));
}

bool ComReady() { return com::CurrentApartment() != com::Apartment::kNone; }

std::optional<ShellLink> ParseLink(const std::string& bytes) {
  // The parse status is not checked here; only a value that is an object carrying the expected
  // format string goes on.
  nlohmann::json content = ParseJsonText(bytes).value;
  if (!content.is_object() || content.value("format", "") != kFormat) return std::nullopt;
  // A missing key reads as an empty string, which matches how SaveShellLink leaves out empty
  // arguments and icon. A key whose value is not a string makes the whole link unreadable.
  auto text = [&](const char* key) -> std::optional<WString> {
    auto it = content.find(key);
    if (it == content.end()) return WString();
    if (!it->is_string()) return std::nullopt;
    return Utf8ToUtf16(it->get<std::string>());
  };
  std::optional<WString> path = text("path"), arguments = text("arguments"), description = text("description"),
                         icon = text("icon_location");
  if (!path || !arguments || !description || !icon) return std::nullopt;
  auto index = content.find("icon_index");
  if (index != content.end() && !index->is_number_integer()) return std::nullopt;
  ShellLink link{*path, *arguments, *description, *icon, index != content.end() ? index->get<int32_t>() : 0};
  return link;
}

}  // namespace

com::HResult SaveShellLink(const ShellLink& link, WStringView link_path) {
  if (!ComReady()) return com::kNotInitialized;
  nlohmann::json content = {{"format", kFormat}, {"path", Utf16ToUtf8(link.path)},
                            {"description", Utf16ToUtf8(link.description)}};
  // Empty arguments and an empty icon location are left out, and icon_index is written only
  // together with an icon location.
  if (!link.arguments.empty()) content["arguments"] = Utf16ToUtf8(link.arguments);
  if (!link.icon_location.empty()) {
    content["icon_location"] = Utf16ToUtf8(link.icon_location);
    content["icon_index"] = link.icon_index;
  }
  return FromWinError(WriteWholeFile(link_path, content.dump(2) + "\n"));
}

com::HResult LoadShellLink(WStringView link_path, ShellLink* link) {
  if (!ComReady()) return com::kNotInitialized;
  std::string bytes;
  if (uint32_t error = ReadWholeFile(link_path, &bytes); error != kErrorSuccess) return FromWinError(error);
  std::optional<ShellLink> parsed = ParseLink(bytes);
  if (!parsed) return com::kFail;
  *link = std::move(*parsed);
  return com::kOk;
}

std::vector<LinkFile> ListShellLinks(WStringView folder) {
  std::vector<LinkFile> files;
  std::optional<std::filesystem::path> host = ToHostPath(folder);
  if (!host) return files;
  std::error_code ec;
  // When the folder cannot be opened, ec is set and the loop does not run, so the list comes back
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator(*host, ec)) {
    WString name = Utf8ToUtf16(entry.path().filename().string());
    // Names shorter than four characters cannot end in ".lnk"; the suffix comparison ignores
    // letter case.
    if (name.size() < 4 || !EqualsNoCase(WStringView(name).substr(name.size() - 4), u".lnk")) continue;
    LinkFile file{name, std::nullopt};
    std::string bytes;
    // The file is read back through its Windows path (folder, backslash, name). A non-regular
    // entry or a failed read keeps the file in the list with no link.
    if (entry.is_regular_file(ec) && ReadWholeFile(WString(folder) + u"\\" + name, &bytes) == kErrorSuccess) {
      file.link = ParseLink(bytes);
    }
    files.push_back(std::move(file));
  }
  // Sorted by plain UTF-16 code unit order, because directory order is not specified.
  std::sort(files.begin(), files.end(), [](const LinkFile& a, const LinkFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace platform::shell
