// tessaro-devserver started by a benchmark on a machine root, on free ports, until the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// The folder of the running benchmark, where the project's other programs lie.
std::filesystem::path SelfDir();

class DevserverProcess {
 public:
  DevserverProcess() = default;
  DevserverProcess(const DevserverProcess&) = delete;
  DevserverProcess& operator=(const DevserverProcess&) = delete;
  ~DevserverProcess();

  // Starts it with every port free and `extra` arguments; true once it has printed its ready line.
  bool Start(const std::filesystem::path& root, const std::vector<std::string>& extra = {});
  // "ready production=P test=P control=P packages=P ..."
  const std::string& ready_line() const { return ready_line_; }

 private:
  pid_t pid_ = -1;
  std::string ready_line_;
};

}  // namespace bench
