// A fresh machine root for one test, made the process's root while the object lives. Its
// settings.json turns the desktop's tools off ("desktop_tools": false). The program stand-ins
// started in it end with it (TESSARO_ROOT_OWNER_LOCK names a lock it holds): its end waits for
// them, and a killed test's stand-ins end as the kernel lets go of that lock. A root whose process
// died before it could remove it (killed at a time-out, crashed) is removed, once its stand-ins
// have ended, with the objects its dead holders left, by a reaper started with the root
// (tessaro-root-reaper), or failing that by the next process that makes a root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/unique_fd.h"

namespace testing_support {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The host folder of C:\ in this root.
  std::filesystem::path DriveC() const { return dir_ / "drives" / "C"; }
  // Applies a JSON merge patch to machine.json (null removes a key).
  void DescribeMachine(const nlohmann::json& patch) const;
  void SetSettings(const nlohmann::json& patch) const;

 private:
  std::filesystem::path dir_;
  platform::UniqueFd lock_;        // held while the root lives: see RemoveAbandonedRoots
  platform::UniqueFd owner_lock_;  // let go at the root's end: its program stand-ins end
  std::optional<std::string> previous_root_;
  std::optional<std::string> previous_owner_lock_;
};

// A path of the build's executables folder (build/bin).
std::filesystem::path BinPath(const std::string& name);

}  // namespace testing_support
