/*
 * Appends one line plus a newline: to the named file when there is one, otherwise to standard
 * output under the mutex, flushed at once.
 */
#include "tools/ipc_stand_in/line_sink.h"

#include <iostream>
#include <string>

#include "platform/files/append_file.h"

namespace ipc_stand_in {

bool LineSink::Write(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  if (!file_.empty()) return platform::AppendToHostFile(file_, whole);
  std::lock_guard lock(mutex_);
  std::cout << whole << std::flush;
  return static_cast<bool>(std::cout);
}

}  // namespace ipc_stand_in
