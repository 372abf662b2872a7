/*
 * Converts text between UTF-8, UTF-16 and numbered code pages, and folds ASCII case. UTF-8 and
 * UTF-16 are transcoded by hand, and each ill-formed sequence becomes U+FFFD. Every other code
 * page goes through iconv by way of UTF-16LE bytes, with IconvName choosing the iconv name for a
 * code-page number. The case helpers change only A-Z and a-z.
 */
#include "platform/core/wide_text.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/core/machine_root.h"

namespace platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Writes one code point as 1 to 4 bytes, chosen by its size; U+20AC gives E2 82 AC (0x20AC>>12 =
// 2, (0x20AC>>6)&0x3F = 2, 0x20AC&0x3F = 0x2C).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose high ten
// bits 0x3D and low ten bits 0x200 give D83D DE00.
void AppendUtf16(WString& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::string IconvName(unsigned code_page) {
  switch (code_page) {
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 950: return "BIG5";
    case 932: return "SHIFT_JIS";
    case 949: return "CP949";
    case 1200: return "UTF-16LE";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case kCodePageUtf8: return "UTF-8";
    // Any other number is passed as CP followed by its digits (1252 gives CP1252); if iconv knows
    // no such name, Iconv returns an empty string.
    default: return "CP" + std::to_string(code_page);
  }
}

// Converts unit by unit so that an unmappable or bad sequence costs one replacement, not the text.
std::string Iconv(const std::string& from, const std::string& to, std::string_view in, size_t unit,
                  std::string_view replacement) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // A pair of encodings iconv cannot open gives an empty result, the same as empty input would.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[256];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, dst - buf);
    if (rc == static_cast<size_t>(-1)) {
      // E2BIG only means buf filled up; its bytes are already appended, so the loop goes on from
      // the same input position with an empty buf.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one unit of input and put the replacement in its place.
      size_t skip = std::min(unit, left);
      // unit is the caller's input step: 1 byte for code-page input, 2 for UTF-16LE input, so one
      // UTF-16 code unit is dropped per failure.
      src += skip;
      left -= skip;
      out.append(replacement);
      // Resets the converter's shift state so the bytes after the skipped unit are read from the
      // initial state.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t room = sizeof buf;
  // A call with no input writes any closing shift sequence the target encoding needs.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, dst - buf);
  iconv_close(cd);
  return out;
}

}  // namespace

WString Utf8ToUtf16(std::string_view text) {
  WString out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte fixes the sequence length and gives its payload bits; C0, C1, F5 to FF and
    // lone continuation bytes leave len at 0.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The second byte's range excludes overlongs, surrogates and values past U+10FFFF, so a bad
    // sequence ends at its maximal well-formed prefix.
    unsigned char lo = 0x80, hi = 0xBF;
    // Example: ED A0 80 (an encoded surrogate) fails at A0 > 9F with k = 1, so ED becomes one
    // U+FFFD, then A0 and 80, not lead bytes, each become another: three in all.
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    int k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char c = byte(i + k);
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    // A truncated end counts the same: text ending E2 82 stops with k = 2, giving one U+FFFD and
    // moving on two bytes.
    if (k < len) {
      out += kReplacement;
      i += k;  // the maximal ill-formed prefix becomes one replacement
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(WStringView text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Only a high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = U+1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

WString CodePageToUtf16(unsigned code_page, std::string_view text) {
  if (code_page == kCodePageUtf8) return Utf8ToUtf16(text);
  // Input is stepped one byte at a time (unit 1), and a bad byte becomes U+FFFD in little-endian
  // byte order, the same replacement Utf8ToUtf16 gives.
  std::string bytes = Iconv(IconvName(code_page), "UTF-16LE", text, 1, std::string_view("\xFD\xFF", 2));
  // Output bytes are paired low byte first; an odd trailing byte would be dropped by the halving.
  WString out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return out;
}

std::string Utf16ToCodePage(unsigned code_page, WStringView text) {
  if (code_page == kCodePageUtf8) return Utf16ToUtf8(text);
  std::string bytes;
  bytes.reserve(text.size() * 2);
  // Serializes to UTF-16LE bytes, low byte first, for iconv to read; a surrogate pair stays two
  // units.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // Unit 2 drops one UTF-16 code unit per unmappable character and puts '?' in its place.
  return Iconv("UTF-16LE", IconvName(code_page), bytes, 2, "?");
}

// Read through MachineDescription() on each call.
unsigned AnsiCodePage() { return MachineDescription()->ansi_code_page; }

// Adds 32 to A-Z only; every other unit, non-ASCII letters included, is returned unchanged.
char16_t FoldCase(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualsNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

WString ToLowerAscii(WStringView text) {
  WString out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Bytes are widened as unsigned, so values 0x80 and up pass FoldCase unchanged and must match
    // exactly.
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string ToUpperAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

}  // namespace platform
