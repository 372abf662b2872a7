// The transport reports a failure by its result and one line on standard error; a few lines go to
// standard output. Nothing of it reaches the installer's log file.
#pragma once

namespace ipc {

void ErrLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void OutLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ipc
