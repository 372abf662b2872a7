/*
 * Keeps an executable's resources as a table appended after the file's own bytes: the blobs, then
 * a contents list, then a 32-byte footer. The footer gives where the table starts, the blob area's
 * size (also the list's offset) and the list's size, and ends with the mark. ReadLayout checks the
 * footer through FileReader, and ResourceTable::ReadFrom decodes the list with Reader into
 * Resource entries. WriteTo strips any old table and appends a fresh one. The version resource is
 * stored as JSON, and OwnResources reads the running program's table once and keeps it.
 */
#include "platform/files/resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/json_parse.h"
#include "platform/core/no_destructor.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The footer closing a file with resources: where the table starts (the file's own size), where
// its contents list lies within it, and the mark.
constexpr char kMagic[8] = {'T', 'S', 'R', 'S', 'R', 'C', '0', '1'};
// Three 64-bit fields plus the 8-byte mark.
constexpr size_t kFooterSize = 32;

// Little-endian, low byte first: 258 becomes 02 01 00 00 00 00 00 00.
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// A 32-bit byte length, then the UTF-8 bytes: u"#16" becomes 03 00 00 00 followed by '#', '1',
// '6'.
void PutText(std::string& out, WStringView text) {
  std::string utf8 = Utf16ToUtf8(text);
  PutU32(out, static_cast<uint32_t>(utf8.size()));
  out += utf8;
}

// Reads little-endian fields, failing once past the end.
class Reader {
 public:
  // pos_ never passes data_.size(), so the `data_.size() - pos_` checks below cannot wrap around.
  explicit Reader(std::string_view data) : data_(data) {}
  bool U64(uint64_t& v) { return Fixed(v, 8); }
  bool U32(uint32_t& v) { return Fixed(v, 4); }
  bool Text(WString& out) {
    uint32_t size = 0;
    // A length running past the data fails without moving pos_.
    if (!U32(size) || size > data_.size() - pos_) return false;
    out = Utf8ToUtf16(data_.substr(pos_, size));
    pos_ += size;
    return true;
  }
  bool AtEnd() const { return pos_ == data_.size(); }

 private:
  // Reads `n` bytes little-endian: 01 02 00 00 gives 513.
  template <class T>
  bool Fixed(T& v, size_t n) {
    if (n > data_.size() - pos_) return false;
    v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<T>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    pos_ += n;
    return true;
  }
  std::string_view data_;
  size_t pos_ = 0;
};

// A file read in parts, so that finding the resources of a large executable reads only its table.
class FileReader {
 public:
  explicit FileReader(const fs::path& file) : in_(file, std::ios::binary) {
    // The size is taken by seeking to the end. ok_ is false when the file cannot be opened or that
    // seek fails.
    if (in_ && in_.seekg(0, std::ios::end)) size_ = static_cast<uint64_t>(in_.tellg());
    ok_ = in_.good();
  }
  bool ok() const { return ok_; }
  uint64_t size() const { return size_; }
  std::optional<std::string> Read(uint64_t offset, uint64_t length) {
    std::string bytes(length, '\0');
    // Clears any eof or fail state left by an earlier read, so that a later seek can succeed.
    in_.clear();
    // A short read gives none rather than a partly filled string.
    if (!in_.seekg(static_cast<std::streamoff>(offset)) || !in_.read(bytes.data(), static_cast<std::streamsize>(length))) {
      return std::nullopt;
    }
    return bytes;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
  bool ok_ = false;
};

// Where a file's parts lie: its own bytes up to `body`, then the table (blobs, then the contents
// list at toc_offset within the table), then the footer. A file without the mark has no table.
struct Layout {
  // Equals the file size when there is no table.
  uint64_t body = 0;
  // Measured from the start of the table; the blob area occupies the bytes before it.
  uint64_t toc_offset = 0;
  uint64_t toc_size = 0;
  bool has_table = false;
};

// None for a damaged table or a read error.
std::optional<Layout> ReadLayout(FileReader& file) {
  Layout layout;
  layout.body = file.size();
  // A file smaller than a footer has no table, not a damaged one.
  if (file.size() < kFooterSize) return layout;
  std::optional<std::string> footer = file.Read(file.size() - kFooterSize, kFooterSize);
  if (!footer) return std::nullopt;
  if (std::memcmp(footer->data() + kFooterSize - 8, kMagic, 8) != 0) return layout;
  Reader fields(*footer);
  // The footer is always 32 bytes, so these reads cannot fail.
  fields.U64(layout.body);
  fields.U64(layout.toc_offset);
  fields.U64(layout.toc_size);
  const uint64_t end = file.size() - kFooterSize;
  // The table must fill the file exactly up to the footer. With body 1000, a toc_offset of 200 and
  // a toc_size of 50, the file must be 1282 bytes: 1250 - 1000 - 200 = 50.
  if (layout.body > end || layout.toc_offset > end - layout.body ||
      layout.toc_size != end - layout.body - layout.toc_offset) {
    return std::nullopt;
  }
  layout.has_table = true;
  return layout;
}

// "080404b0": language and code page as eight lower-case hexadecimal digits.
std::string TranslationText(uint32_t translation) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", translation);
  return text;
}

// Every type and name comparison in this file goes through EqualsNoCase.
bool SameKey(WStringView a, WStringView b) { return EqualsNoCase(a, b); }

// Shifts only a–z; every other character is kept as it is.
WString UpperAscii(WStringView text) {
  WString out(text);
  for (auto& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

}  // namespace

WString ResourceKey(uint16_t id) { return Utf8ToUtf16("#" + std::to_string(id)); }

WString ResourceKey(WStringView name) {
  // Up to five digits, so stoul cannot overflow. "0109" gives "#109", while "70000" is over 65535
  // and stays as the text "70000".
  if (!name.empty() && name.size() <= 5 &&
      std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    unsigned long id = std::stoul(Utf16ToUtf8(name));
    if (id <= 0xFFFF) return ResourceKey(static_cast<uint16_t>(id));
  }
  return UpperAscii(name);
}

WString ResourceTypeKey(std::string_view type_name) {
  static const std::pair<const char*, const char16_t*> kNamed[] = {
      {"RCDATA", kRtRcData}, {"VERSION", kRtVersion}, {"ICON", kRtIcon}, {"GROUP_ICON", kRtGroupIcon}};
  WString type = Utf8ToUtf16(type_name);
  for (const auto& [name, key] : kNamed) {
    // "version" matches "VERSION" and gives kRtVersion. Anything else goes through ResourceKey, so
    // "10" gives "#10" and "zipres" gives "ZIPRES".
    if (EqualsNoCase(type, Utf8ToUtf16(name))) return key;
  }
  return ResourceKey(type);
}

Result<ResourceTable> ResourceTable::ReadFrom(const fs::path& file) {
  auto fail = [](uint32_t code) { return Result<>::Failure(code); };
  std::error_code ec;
  // is_regular_file follows links. Something there that is not a plain file gives access denied;
  // nothing there gives file not found.
  if (!fs::is_regular_file(file, ec)) return fail(fs::exists(file, ec) ? kErrorAccessDenied : kErrorFileNotFound);
  FileReader reader(file);
  if (!reader.ok()) return fail(kErrorAccessDenied);
  std::optional<Layout> layout = ReadLayout(reader);
  if (!layout) return fail(kErrorResourceDataNotFound);
  ResourceTable result;
  // A file without the mark gives an empty table, not an error.
  if (!layout->has_table) return result;

  // The contents list: count, then type, name, offset and size of each blob within the table.
  std::optional<std::string> table_bytes = reader.Read(layout->body, layout->toc_offset + layout->toc_size);
  // Reads the blobs and the contents list together; the footer is left out.
  if (!table_bytes) return fail(kErrorResourceDataNotFound);
  std::string_view table(*table_bytes);
  const uint64_t toc_offset = layout->toc_offset;
  Reader toc(table.substr(toc_offset));
  uint32_t count = 0;
  if (!toc.U32(count)) return fail(kErrorResourceDataNotFound);
  for (uint32_t i = 0; i < count; ++i) {
    Resource r;
    uint64_t offset = 0, size = 0;
    // Each blob must lie within the blob area: with a toc_offset of 200, an offset of 150 and a
    // size of 60 fails, since 60 > 50. Checking offset first keeps the subtraction from wrapping.
    if (!toc.Text(r.type) || !toc.Text(r.name) || !toc.U64(offset) || !toc.U64(size) || offset > toc_offset ||
        size > toc_offset - offset) {
      return fail(kErrorResourceDataNotFound);
    }
    // Entries are kept as read, duplicates included. Find returns the first of them.
    r.bytes = std::string(table.substr(offset, size));
    result.resources_.push_back(std::move(r));
  }
  // Bytes left over after `count` entries mark the table as damaged.
  if (!toc.AtEnd()) return fail(kErrorResourceDataNotFound);
  return result;
}

Result<const std::string*> ResourceTable::Find(WStringView type, WStringView name) const {
  bool type_seen = false;
  for (const Resource& r : resources_) {
    if (!SameKey(r.type, type)) continue;
    type_seen = true;
    if (SameKey(r.name, name)) return &r.bytes;
  }
  // The name-not-found error when some resource had the type, otherwise the type-not-found error.
  return Result<>::Failure(type_seen ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound);
}

// Replaces only the first entry matching both keys; without a match, the entry is appended under
// the keys as given.
void ResourceTable::Set(WStringView type, WStringView name, std::string bytes) {
  for (Resource& r : resources_) {
    if (SameKey(r.type, type) && SameKey(r.name, name)) {
      r.bytes = std::move(bytes);
      return;
    }
  }
  resources_.push_back({WString(type), WString(name), std::move(bytes)});
}

// Removes every matching entry, duplicates included. Gives true when at least one went.
bool ResourceTable::Remove(WStringView type, WStringView name) {
  return std::erase_if(resources_, [&](const Resource& r) { return SameKey(r.type, type) && SameKey(r.name, name); }) > 0;
}

bool ResourceTable::WriteTo(const fs::path& file) const {
  FileReader reader(file);
  // A missing file or a damaged old table gives false before anything is written.
  std::optional<Layout> layout = reader.ok() ? ReadLayout(reader) : std::nullopt;
  if (!layout) return false;
  std::optional<std::string> body = reader.Read(0, layout->body);
  if (!body) return false;
  std::string out = std::move(*body);
  // An empty table writes only the body, with no footer, so the file then reads back as having no
  // table.
  if (!resources_.empty()) {
    std::string blobs;
    std::string toc;
    PutU32(toc, static_cast<uint32_t>(resources_.size()));
    for (const Resource& r : resources_) {
      PutText(toc, r.type);
      PutText(toc, r.name);
      // Blob offsets are relative to the table's start, which equals their place in `blobs`.
      PutU64(toc, blobs.size());
      PutU64(toc, r.bytes.size());
      blobs += r.bytes;
    }
    const uint64_t start = out.size();
    out += blobs;
    out += toc;
    // The footer fields are in the order ReadLayout reads them back: table start, blob area size
    // (the list's offset), list size.
    PutU64(out, start);
    PutU64(out, blobs.size());
    PutU64(out, toc.size());
    out.append(kMagic, sizeof kMagic);
  }
  std::error_code ec;
  // Keeps the file's current mode. fs::status follows links, so this is the mode of the file a
  // link points to.
  fs::perms perms = fs::status(file, ec).permissions();
  if (ec) return false;
  return WriteHostFile(file, out, perms) == kErrorSuccess;
}

// The function-local static reads /proc/self/exe once, on the first call. A failed read is kept
// too, so later calls report the same error without trying again.
Result<const ResourceTable*> OwnResources() {
  // Exit-time code (the crash filter, the log's last lines) may still reach the bytes.
  static const NoDestructor<Result<ResourceTable>> own(ResourceTable::ReadFrom("/proc/self/exe"));
  if (!own->ok()) return own->status();
  return &own->value();
}

Result<const std::string*> FindOwnResource(WStringView type, WStringView name) {
  ASSIGN_OR_RETURN(const ResourceTable* own, OwnResources());
  return own->Find(type, name);
}

// Splits on "."; each part must be 1–5 digits at most 65535, and there must be exactly four parts.
// "1.2.3", "1.2.3.4.5" and "1..2.3.4" all give none.
std::optional<std::pair<uint32_t, uint32_t>> ParseFileVersion(std::string_view text) {
  uint32_t parts[4] = {};
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    // std::min turns a missing "." (npos) into the end of the text, so the last part runs to the
    // end.
    size_t end = std::min(text.find('.', start), text.size());
    std::string_view part = text.substr(start, end - start);
    if (count == 4 || part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    parts[count] = static_cast<uint32_t>(std::stoul(std::string(part)));
    if (parts[count++] > 0xFFFF) return std::nullopt;
    if (end == text.size()) break;
    start = end + 1;
  }
  if (count != 4) return std::nullopt;
  return std::make_pair(parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]);
}

std::string FileVersionText(uint32_t ms, uint32_t ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// Writes JSON indented by two spaces, with a trailing line end. Translations and the keys of the
// string blocks are eight-digit hex text.
std::string EncodeVersionInfo(const VersionInfo& info) {
  nlohmann::json out;
  out["file_version"] = FileVersionText(info.file_version_ms, info.file_version_ls);
  out["product_version"] = FileVersionText(info.product_version_ms, info.product_version_ls);
  out["translations"] = nlohmann::json::array();
  for (uint32_t t : info.translations) out["translations"].push_back(TranslationText(t));
  out["strings"] = nlohmann::json::object();
  for (const auto& [translation, table] : info.strings) {
    nlohmann::json& block = out["strings"][TranslationText(translation)];
    block = nlohmann::json::object();
    for (const auto& [key, value] : table) block[Utf16ToUtf8(key)] = Utf16ToUtf8(value);
  }
  return out.dump(2) + "\n";
}

std::optional<VersionInfo> DecodeVersionInfo(std::string_view bytes) {
  // Text that does not parse to an object gives none.
  nlohmann::json in = ParseJsonText(bytes).value;
  if (!in.is_object()) return std::nullopt;
  // A missing or non-string version gives "", which ParseFileVersion rejects, so both versions are
  // required.
  auto text = [&](const char* key) { return in.contains(key) && in[key].is_string() ? in[key].get<std::string>() : ""; };
  auto file_version = ParseFileVersion(text("file_version"));
  auto product_version = ParseFileVersion(text("product_version"));
  if (!file_version || !product_version) return std::nullopt;
  VersionInfo info;
  std::tie(info.file_version_ms, info.file_version_ls) = *file_version;
  std::tie(info.product_version_ms, info.product_version_ls) = *product_version;
  // Exactly eight hex digits, in either case; the value always fits in 32 bits.
  auto translation = [](const std::string& hex) -> std::optional<uint32_t> {
    if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  };
  // Both lists are optional, but one bad entry anywhere rejects the whole resource.
  if (in.contains("translations")) {
    if (!in["translations"].is_array()) return std::nullopt;
    for (const auto& t : in["translations"]) {
      auto value = t.is_string() ? translation(t.get<std::string>()) : std::nullopt;
      if (!value) return std::nullopt;
      info.translations.push_back(*value);
    }
  }
  if (in.contains("strings")) {
    if (!in["strings"].is_object()) return std::nullopt;
    for (const auto& [key, block] : in["strings"].items()) {
      auto value = translation(key);
      if (!value || !block.is_object()) return std::nullopt;
      auto& table = info.strings[*value];
      for (const auto& [name, string] : block.items()) {
        if (!string.is_string()) return std::nullopt;
        table[Utf8ToUtf16(name)] = Utf8ToUtf16(string.get<std::string>());
      }
    }
  }
  return info;
}

std::optional<VersionInfo> MakeVersionInfo(std::string_view version, const std::map<WString, WString>& strings) {
  auto parsed = ParseFileVersion(version);
  if (!parsed) return std::nullopt;
  // 0x0804 << 16 | 1200 makes TranslationText give "080404b0".
  constexpr uint32_t kChineseSimplifiedUnicode = 0x0804u << 16 | 1200u;
  VersionInfo info;
  info.file_version_ms = info.product_version_ms = parsed->first;
  info.file_version_ls = info.product_version_ls = parsed->second;
  info.translations = {kChineseSimplifiedUnicode};
  auto& table = info.strings[kChineseSimplifiedUnicode];
  table = strings;
  // Set last, so a caller's own "FileVersion" or "ProductVersion" is overwritten. Keys that differ
  // only in case stay as separate entries in the map.
  table[u"FileVersion"] = table[u"ProductVersion"] = Utf8ToUtf16(version);
  return info;
}

// A path that cannot be mapped, an unreadable file, a missing version resource and bad JSON all
// give none alike.
std::optional<VersionInfo> GetFileVersionInfo(WStringView windows_path) {
  auto host = ToHostPath(windows_path);
  if (!host) return std::nullopt;
  const Result<ResourceTable> table = ResourceTable::ReadFrom(*host);
  if (!table.ok()) return std::nullopt;
  const Result<const std::string*> bytes = table->Find(kRtVersion, kVersionResourceName);
  if (!bytes.ok()) return std::nullopt;
  return DecodeVersionInfo(**bytes);
}

}  // namespace platform
