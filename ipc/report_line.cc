/*
 * Writes one printf-style line to standard error or output, adds the newline and flushes at once,
 * so every line shows even if the process ends right after.
 */
#include "ipc/report_line.h"

#include <cstdarg>
#include <cstdio>

namespace ipc {
namespace {

void Line(FILE* stream, const char* format, va_list args) {
  std::vfprintf(stream, format, args);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void ErrLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Line(stderr, format, args);
  va_end(args);
}

void OutLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Line(stdout, format, args);
  va_end(args);
}

}  // namespace ipc
