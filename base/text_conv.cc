/*
 * Text conversions forwarded to the platform layer, uppercase hex encoding, and the executable's
 * path and bare file name.
 */
#include "base/text_conv.h"

#include "platform/core/process_env.h"

namespace base {

using platform::WString;
using platform::WStringView;

WString Utf8ToWide(std::string_view text) { return platform::Utf8ToUtf16(text); }

std::string WideToUtf8(WStringView text) { return platform::Utf16ToUtf8(text); }

std::string WideToAnsi(WStringView text) {
  return platform::Utf16ToCodePage(platform::AnsiCodePage(), text);
}

std::string HexEncode(const void* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out(length * 2, '0');
  for (size_t i = 0; i < length; ++i) {
    // High nibble first, so byte 0x3A gives '3' and then 'A'.
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 0x0F];
  }
  return out;
}

WString GetExePath() {
  // GetModuleFileName fills at most 260 units including the terminator.
  WString path = platform::ExecutablePathW();
  if (path.size() > 259) path.resize(259);
  return path;
}

WString GetExeFileName() {
  WString path = GetExePath();
  // Either slash counts as a separator. "C:app.exe" has none, so the next check strips only its
  // drive prefix; a path with neither is returned whole.
  size_t sep = path.find_last_of(u"\\/");
  if (sep != WString::npos) return path.substr(sep + 1);
  if (path.size() >= 2 && path[1] == u':') return path.substr(2);
  return path;
}

}  // namespace base
