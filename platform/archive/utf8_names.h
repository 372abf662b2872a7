// Entry names are UTF-8 text whatever the process's locale.
//
// The archive library converts entry names between the UTF-16 that 7z archives store and the text
// of the calling thread's locale. The installer runs in the C locale, where no name beyond ASCII
// converts: while an archive is read or an entry written, the thread takes a UTF-8 locale.
//
// A host's file name is any bytes, and one that is not UTF-8 has no UTF-16 form: it is made valid
// before it can name an entry.
#pragma once

#include <locale.h>

#include <string>
#include <string_view>

namespace platform {

class Utf8NamesScope {
 public:
  Utf8NamesScope() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8NamesScope() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  Utf8NamesScope(const Utf8NamesScope&) = delete;
  Utf8NamesScope& operator=(const Utf8NamesScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// True when `text` is UTF-8 as the standard has it: no stray or cut-short sequences, no overlong
// forms, no surrogates, nothing beyond U+10FFFF.
bool IsUtf8(std::string_view text);

// `name` with every byte that is no part of a UTF-8 character replaced by U+FFFD, the replacement
// character; a UTF-8 name stays as it is. Names that differ only in such bytes become one.
std::string ValidUtf8Name(std::string_view name);

}  // namespace platform
