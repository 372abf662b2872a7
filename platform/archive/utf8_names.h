// The archive library converts entry names between the UTF-16 that 7z archives store and the text
// of the calling thread's locale. The installer runs in the C locale, where no name beyond ASCII
// converts: while an archive is read or an entry written, the thread takes a UTF-8 locale, so
// names are UTF-8 text whatever the process's locale.
#pragma once

#include <locale.h>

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

}  // namespace platform
