// What a run-mode wrapper and its install task know of each other.
#pragma once

#include <cstdint>

// The codes an install task or the window leaves in GConfig exit_code; the process exits with it.
enum InstErrorCode : int32_t {
  kInstOk = 0,
  kInstQueryComponentsFailed = 1,
  kInstDownloadFailed = 2,
  kInstCancelled = 102,
  kInstStuckAtQuit = 103,
  kInstRepairFailed = 107,
};

// The wrapper, as its task sees it.
class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;
  // Registers the installer's IPC message handlers.
  virtual void InitIpc() = 0;
};

// One install task, run by its wrapper on the wrapper's install thread.
class InstallImpl {
 public:
  virtual ~InstallImpl() = default;
  virtual void Main() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
};
