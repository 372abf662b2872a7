#include "probe/guid_profile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/core/host_path.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file.h"
#include "platform/files/known_folders.h"
#include "platform/core/file_write.h"
#include "platform/core/win_error.h"
#include "platform/files/profile_string.h"
#include "platform/core/wide_text.h"

namespace base::vezk_guid {
namespace fs = std::filesystem;
using platform::WString;
namespace {

constexpr char kSection[] = "Profile";
// Each value is read with room for 32 characters: a longer one comes back cut to them.
constexpr size_t kValueBuffer = 33;

// CreateDirectory: the folder may already exist, or be out of reach and still usable (the writers
// refuse it themselves when it leads out of the machine).
bool MakeFolder(const WString& folder) {
  const uint32_t error = platform::CreateDirectory(folder);
  return error == platform::kErrorSuccess || error == platform::kErrorAlreadyExists ||
         error == platform::kErrorAccessDenied;
}

// Empty for a moment only: the profile is written whole right after, and an empty one reads as
// none. A link at its place is replaced, never written through.
bool CreateEmptyProfile(const fs::path& host) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(host, ec))) platform::DeleteHostFile(host);
  return platform::HostFile::Open(host, platform::HostFileMode::kCreateReadWrite).ok();
}

// The stored id, 16 pairs of characters each scanned as a hexadecimal number whose low byte is
// kept; a pair that does not scan repeats the byte before it (0 for the first). None unless the text
// is 32 characters long.
std::optional<GuidBytes> ParseId(const std::string& text) {
  if (text.size() != 32) return std::nullopt;
  GuidBytes id{};
  uint8_t previous = 0;
  for (size_t i = 0; i < id.size(); ++i) {
    const char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
    unsigned int value = 0;
    if (std::sscanf(pair, "%x", &value) == 1) previous = static_cast<uint8_t>(value & 0xFF);
    id[i] = previous;
  }
  return id;
}

}  // namespace

std::string GuidText(const GuidBytes& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

std::optional<WString> OpenGuidProfile(uint32_t* code, platform::WStringView profile_folder) {
  std::optional<WString> app_data = platform::GetFolderPath(platform::kCsidlAppData | platform::kCsidlFlagCreate);
  if (!app_data) {
    *code = kProfilePathNotFound;
    return std::nullopt;
  }
  WString folder = *app_data + u"\\Quillon";
  if (!MakeFolder(folder) || !MakeFolder(folder += u"\\" + WString(profile_folder))) {
    *code = kProfilePathNotFound;
    return std::nullopt;
  }
  WString path = folder + u"\\GlobalMgr.db";
  std::optional<fs::path> host = platform::ToHostPath(path);
  std::error_code ec;
  if (host && fs::exists(*host, ec)) {
    std::fstream existing(*host, std::ios::in | std::ios::out | std::ios::binary);
    *code = existing && fs::is_regular_file(*host, ec) ? kProfileExisted : kProfileCannotOpen;
  } else {
    *code = host && CreateEmptyProfile(*host) ? kProfileCreated : kProfileCannotOpen;
  }
  if (*code == kProfileCannotOpen) return std::nullopt;
  return path;
}

StoredProfile LoadGuidProfile(platform::WStringView path) {
  auto text = [&](const char* key) { return platform::GetPrivateProfileString(kSection, key, "", kValueBuffer, path); };
  StoredProfile stored;
  stored.config1 = text("config1");
  stored.config2 = text("config2");
  stored.config3 = text("config3");
  stored.config4 = text("config4");
  stored.config5 = platform::GetPrivateProfileInt(kSection, "config5", 0, path);
  return stored;
}

ProfileDecision DecideGuidProfile(const StoredProfile& stored, const CheckValues& checks,
                                  const SourceAvailability& available) {
  ProfileDecision decision;
  std::optional<GuidBytes> id = ParseId(stored.config1);
  if (!id) return decision;
  bool match = platform::EqualsNoCase(stored.config4, checks.cpu) &&
               (platform::EqualsNoCase(stored.config2, checks.mac) || platform::EqualsNoCase(stored.config3, checks.disk));
  int now = int{available.mac} + int{available.disk} + int{available.cpu};
  int recorded = int{!stored.config2.empty()} + int{!stored.config3.empty()} + int{!stored.config4.empty()};
  if (stored.config5 == 0 && available.cpu && (stored.config2.empty() || stored.config3.empty()) && now != 3 &&
      now >= recorded) {
    decision.include_cpu = true;
    return decision;
  }
  decision.reuse = match && now <= recorded;
  if (decision.reuse) decision.id = *id;
  return decision;
}

bool WriteGuidProfile(platform::WStringView path, const GuidBytes& id, const CheckValues& checks) {
  std::optional<fs::path> host = platform::ToHostPath(path);
  if (!host) return false;
  std::string text = "[Profile]\r\nconfig1=" + GuidText(id) + "\r\nconfig2=" + checks.mac + "\r\nconfig3=" + checks.disk +
                     "\r\nconfig4=" + checks.cpu + "\r\nconfig5=1\r\n";
  // Whole or not at all: another image of the same user may be reading it.
  return platform::WriteHostFile(*host, text) == platform::kErrorSuccess;
}

}  // namespace base::vezk_guid
