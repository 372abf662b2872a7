/*
 * Starts a private Xvfb server as a child process and stops it when the object is destroyed. Start
 * finds Xvfb on PATH and spawns it with -displayfd 1, so the chosen display number arrives on the
 * child's standard output. It reads one line and keeps ":" plus that number. Each failure fills
 * why_not and returns null.
 */
#include "tests/support/xvfb_server.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <vector>

namespace testing_support {
namespace {

// Returns the first folder/name on PATH that the process may execute, or empty when there is none;
// without PATH it searches /usr/bin then /bin.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::Start(std::string* why_not, int width, int height) {
  const std::string program = FindProgram("Xvfb");
  if (program.empty()) {
    *why_not = "Xvfb is not installed (scripts/setup.sh installs xvfb)";
    return nullptr;
  }
  // -displayfd: the server picks a free display number and writes it to our end of the pipe once
  // it accepts connections.
  auto process = ChildProcess::Spawn({program, "-displayfd", "1", "-screen", "0",
                                      std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                      "tcp", "-noreset"},
                                     {}, ChildStderr::kCapture);
  if (process == nullptr) {
    *why_not = "Xvfb could not be started";
    return nullptr;
  }
  std::string number;
  // An empty line fails like a timeout. On failure the server is killed and its stderr drained for
  // up to 2000 ms, so the reason can quote what Xvfb printed.
  if (!process->ReadLine(&number, 20000) || number.empty()) {
    std::string out, err;
    process->Kill(SIGTERM);
    process->ReadToEnd(&out, &err, 2000);
    *why_not = "Xvfb did not start: " + (err.empty() ? std::string("no display within 20 s") : err);
    return nullptr;
  }
  return std::unique_ptr<XvfbServer>(new XvfbServer(std::move(process), ":" + number));
}

// SIGTERM, then a wait of up to 5000 ms for the server to exit.
XvfbServer::~XvfbServer() {
  process_->Kill(SIGTERM);
  process_->Wait(5000);
}

}  // namespace testing_support
