// An executable's resources: a table appended to the file after the build (blobs, a table of
// contents and a fixed footer), read back through FindResource-style lookups. Types and names are
// keyed as Windows keys them: a number as "#109", a name in upper case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

inline constexpr char16_t kRtIcon[] = u"#3";
inline constexpr char16_t kRtRcData[] = u"#10";
inline constexpr char16_t kRtGroupIcon[] = u"#14";
inline constexpr char16_t kRtVersion[] = u"#16";
inline constexpr char16_t kVersionResourceName[] = u"#1";

WString ResourceKey(uint16_t id);
// "#10" and names are kept ("zipres" becomes "ZIPRES"); a text of digits is the number.
WString ResourceKey(WStringView name);
// "RCDATA", "VERSION", "ICON", "GROUP_ICON" or any ResourceKey form; for the admin tool and builds.
WString ResourceTypeKey(std::string_view type_name);

struct Resource {
  WString type;
  WString name;
  std::string bytes;
};

class ResourceTable {
 public:
  // The table appended to a file; an empty table when the file has none. Fails with the Windows
  // error when the file cannot be read or its table is damaged.
  static Result<ResourceTable> ReadFrom(const std::filesystem::path& file);

  // The bytes of a resource (never null), or a failure with 1813 (no such type) or 1814 (no such
  // name). The bytes live as long as the table.
  Result<const std::string*> Find(WStringView type, WStringView name) const;
  void Set(WStringView type, WStringView name, std::string bytes);
  bool Remove(WStringView type, WStringView name);
  const std::vector<Resource>& resources() const { return resources_; }

  // Replaces the file's table by this one, keeping the file's own bytes and permissions.
  bool WriteTo(const std::filesystem::path& file) const;

 private:
  std::vector<Resource> resources_;
};

// The running executable's table (what its module handle stands for): read once and kept, so its
// bytes stay valid for the life of the process. Fails with the Windows error when it cannot be read.
Result<const ResourceTable*> OwnResources();

// FindResource + LoadResource on the running executable: the bytes, valid for the life of the process.
Result<const std::string*> FindOwnResource(WStringView type, WStringView name);

// The version resource: fixed file and product versions, translations and the string tables.
struct VersionInfo {
  uint32_t file_version_ms = 0;  // major << 16 | minor
  uint32_t file_version_ls = 0;  // build << 16 | revision
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  std::vector<uint32_t> translations;                         // language << 16 | code page
  std::map<uint32_t, std::map<WString, WString>> strings;  // by translation
};
// "3.0.91.0" to the two 32-bit halves; none unless four numbers of up to 65535.
// FileVersionText is the reverse.
std::optional<std::pair<uint32_t, uint32_t>> ParseFileVersion(std::string_view text);
std::string FileVersionText(uint32_t ms, uint32_t ls);
std::string EncodeVersionInfo(const VersionInfo& info);
std::optional<VersionInfo> DecodeVersionInfo(std::string_view bytes);
// A version resource with both versions set to `version`, the Simplified Chinese Unicode
// translation (0804, 1200), FileVersion, ProductVersion and any further strings.
std::optional<VersionInfo> MakeVersionInfo(std::string_view version, const std::map<WString, WString>& strings = {});

// GetFileVersionInfo of a file by its Windows path; none when it has no version resource.
std::optional<VersionInfo> GetFileVersionInfo(WStringView windows_path);

}  // namespace platform
