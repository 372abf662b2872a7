/*
 * Reads and writes INI values by scanning the whole file text each call, with no caching. Scan
 * walks the lines once for one section and key. It records the first matching value, the span of
 * that key's line, and where the first matching section's content ends. The readers go through
 * FindValue and cut the result to `size` - 1 units. WritePrivateProfileString uses the same
 * offsets to splice the text in memory, then writes the whole text back with WriteWholeFile.
 */
#include "platform/files/profile_string.h"

#include <cctype>
#include <optional>

#include "platform/core/file_write.h"
#include "platform/core/win_error.h"
#include "platform/files/file_ops.h"

namespace platform {
namespace {

// Blanks are space, tab, CR and LF, so a CR left by a CR LF line end is dropped here. An all-blank
// text gives empty; " a b \r" gives "a b".
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// What a scan of the file found for one section and key. Offsets are into the file's text.
struct Lookup {
  std::optional<std::string_view> value;
  size_t key_line_begin = 0;  // the first matching key's line, without its line end
  size_t key_line_end = 0;
  std::optional<size_t> section_end;  // after the last non-blank line of the first matching section
};

// Lines are split on LF only. After a matching header, every line counts as inside the section
// until the next header. A key is still found in a later section of the same name when the first
// one lacks it, but section_end follows only the first such section.
Lookup Scan(std::string_view text, std::string_view section, std::string_view key) {
  Lookup found;
  bool in_section = false;
  bool first_section_open = false;
  for (size_t begin = 0; begin < text.size();) {
    size_t newline = text.find('\n', begin);
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = Trim(text.substr(begin, end - begin));
    if (line.starts_with('[')) {
      // The last bracket closes the name, so that a name holding "]" is found again once written.
      size_t close = line.rfind(']');
      // With "[a]b]" the name is "a]b". A line starting with "[" but holding no "]" ends any open
      // section and matches nothing.
      in_section = close != std::string_view::npos && EqualsNoCase(Trim(line.substr(1, close - 1)), section);
      first_section_open = in_section && !found.section_end;
      // Set just past the header, so a new key for an empty section goes directly below it.
      if (first_section_open) found.section_end = next;
    } else if (in_section && !line.empty()) {
      // Moves only on non-blank lines, so a new key lands before the blank lines that trail the
      // section. Lines without "=" inside the section still move it.
      if (first_section_open) found.section_end = next;
      size_t eq = line.find('=');
      if (!found.value && eq != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, eq)), key)) {
        std::string_view value = Trim(line.substr(eq + 1));
        // One matching pair of quotes is stripped: "\"a b\"" gives a b. A lone quote or mismatched
        // quotes stay as they are.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        found.value = value;
        found.key_line_begin = begin;
        // The span starts at the untrimmed line start and stops before any CR, so a replacement
        // also drops leading blanks and keeps the CR LF ending.
        found.key_line_end = end > begin && text[end - 1] == '\r' ? end - 1 : end;
      }
    }
    begin = next;
  }
  return found;
}

// Any read failure, a missing file included, counts as a missing key, so callers fall back to
// their default.
std::optional<std::string> FindValue(std::string_view section, std::string_view key, WStringView path) {
  std::string text;
  if (ReadWholeFile(path, &text) != kErrorSuccess) return std::nullopt;
  Lookup found = Scan(text, section, key);
  if (!found.value) return std::nullopt;
  return std::string(*found.value);
}

}  // namespace

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view default_value,
                                    size_t size, WStringView path) {
  // A size of 0 gives empty text even when the key holds a value.
  if (size == 0) return {};
  std::string value = FindValue(section, key, path).value_or(std::string(default_value));
  // With size 4, "hello" becomes "hel", leaving room for the terminator that a caller's buffer
  // would hold.
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

WString GetPrivateProfileStringW(WStringView section, WStringView key, WStringView default_value, size_t size,
                                 WStringView path) {
  if (size == 0) return {};
  // Names are matched in UTF-8, but the value is converted back before cutting, so the limit
  // counts UTF-16 units.
  std::optional<std::string> found = FindValue(Utf16ToUtf8(section), Utf16ToUtf8(key), path);
  WString value = found ? Utf8ToUtf16(*found) : WString(default_value);
  if (value.size() > size - 1) value.resize(size - 1);
  return value;
}

// Only leading digits count: "42abc" gives 42, and "-5" or an empty value gives 0. A negative
// default comes back reinterpreted, so -1 gives 4294967295.
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value, WStringView path) {
  std::optional<std::string> value = FindValue(section, key, path);
  if (!value) return static_cast<uint32_t>(default_value);
  uint32_t number = 0;
  for (char c : *value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  return number;
}

uint32_t WritePrivateProfileString(WStringView section, WStringView key, WStringView value, WStringView path) {
  std::string text;
  uint32_t error = ReadWholeFile(path, &text);
  // A missing file starts from empty text, so the file gets created. Any other read error stops
  // the write.
  if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
  const std::string name = Utf16ToUtf8(section);
  const std::string entry = Utf16ToUtf8(key) + "=" + Utf16ToUtf8(value);
  Lookup found = Scan(text, name, Utf16ToUtf8(key));
  if (found.value) {
    // Replaces only the key line's text and keeps its line end; the value is written exactly as
    // given, with no quotes added.
    text.replace(found.key_line_begin, found.key_line_end - found.key_line_begin, entry);
  } else {
    // Example: with "[s]\r\na=1\r\n\r\n", setting b puts "b=2\r\n" right after "a=1\r\n", before
    // the blank line.
    size_t at = found.section_end.value_or(text.size());
    // A line end is added first when the insertion point does not follow an LF, such as a file
    // whose last line has none.
    std::string insert = at > 0 && text[at - 1] != '\n' ? "\r\n" : "";
    // A header is added only when no section of that name exists; the new section then goes at the
    // end of the text.
    if (!found.section_end) insert += "[" + name + "]\r\n";
    insert += entry + "\r\n";
    text.insert(at, insert);
  }
  return WriteWholeFile(path, text);
}

}  // namespace platform
