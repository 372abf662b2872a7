#include "downloader/log_output.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace shuttle {

void log_output(const LogFunctor& log_functor, const char* format, ...) {
  if (!format || !log_functor) return;
  char small[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    va_end(again);
    log_functor(std::string(small, static_cast<size_t>(length)));
    return;
  }
  // A text past the first buffer is formatted again at its own length, never cut.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(length));
  log_functor(text);
}

}  // namespace shuttle
