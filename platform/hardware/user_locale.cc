/*
 * Splits machine.json "locale" into parts separated by "-" or "_" and answers the ISO language and
 * country names from them. A missing or non-string locale gives no parts, so both calls give none.
 */
#include "platform/hardware/user_locale.h"

#include <algorithm>
#include <vector>

#include "platform/core/machine_json.h"

namespace platform {
namespace {

// "zh-Hans-CN" -> {"zh", "Hans", "CN"}; "_" separates as well.
std::vector<std::string> LocaleParts() {
  nlohmann::json locale = MachineValue("locale");
  std::vector<std::string> parts;
  if (!locale.is_string()) return parts;
  std::string text = locale.get<std::string>();
  size_t start = 0;
  // The "<=" keeps a trailing empty part: "en-" gives {"en", ""} and an empty text gives {""}.
  while (start <= text.size()) {
    size_t end = text.find_first_of("-_", start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool AllOf(const std::string& s, int (*test)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

std::optional<WString> UserLocaleLanguage() {
  std::vector<std::string> parts = LocaleParts();
  // The language is the first part, and only when it is two or three letters; "e-US" gives none.
  if (parts.empty() || parts[0].size() < 2 || parts[0].size() > 3 || !AllOf(parts[0], isalpha)) return std::nullopt;
  return Utf8ToUtf16(parts[0]);
}

std::optional<WString> UserLocaleCountry() {
  std::vector<std::string> parts = LocaleParts();
  if (parts.size() < 2) return std::nullopt;
  const std::string& last = parts.back();
  // The country is the last part when it is two letters or three digits, so "es-419" gives "419".
  // "zh-Hans" gives none, since "Hans" has four letters.
  if (!((last.size() == 2 && AllOf(last, isalpha)) || (last.size() == 3 && AllOf(last, isdigit)))) return std::nullopt;
  return Utf8ToUtf16(last);
}

}  // namespace platform
