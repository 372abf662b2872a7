// The client's own log file, written by a background thread: every line is queued by the caller and
// written and flushed by the writer; past 8 MiB the file moves to "<name>.bak" (replacing the older
// backup) and a new one starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/wide_text.h"

namespace Signet {

class Logger {
 public:
  // The process's logger, made by the first line logged while logging is on: "signet_report.log" in
  // the product's temporary folder, beside the installer's own log. Stopped at exit.
  static Logger& Instance();
  // Whether Instance has made the logger.
  static bool InstanceMade();

  // Starts the writer on the file at the Windows path (appended to, created when missing) and
  // queues the "Start..." line.
  explicit Logger(platform::WStringView path);
  // Stops the writer, waiting for it as Stop does.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Queues a line stamped with the current local time; nothing once the logger has stopped.
  void Write(int level, std::string_view source_file, std::string_view function, int line, uint32_t thread_id,
             platform::WString message);
  // Lines queued from now on are dropped; the writer writes what it has taken, the end line, closes
  // the file and moves it aside when it has grown past the limit. Waits for that at most `wait`;
  // false when the writer had not finished by then (it finishes later on its own).
  bool Stop(std::chrono::milliseconds wait);

 private:
  struct State;
  void Start();
  static void WriterLoop(const std::shared_ptr<State>& state);

  // Shared with the writer thread, which may outlive this object.
  std::shared_ptr<State> state_;
};

}  // namespace Signet
