// The log of the program stand-in's runs, <root>/programs.jsonl: one JSON line per run,
//   {"argv":[...],"elevated":true,"uid":0,"image":"C:\\...\\Uninstall.exe","inherited_fds":[],"pid":42,
//    "time_ms":1711548309042,"working_folder":"C:\\...","environment":["HOME","PATH"],"pushed_to_terminal":0,
//    "read":{"secret.txt":"..."},"process":{"umask":18,"nice":0,...}}
// appended by each run once its set-up is done; and where the runs' behaviour is described,
// <root>/programs.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace program_runs {

struct ProgramRun {
  std::string image;                 // the program's Windows path
  std::vector<std::string> argv;
  std::string working_folder;        // Windows path, or the host path outside every drive
  bool elevated = false;
  uint32_t uid = 0;                  // the account it ran as
  long long time_ms = 0;             // system clock, since 1970 UTC
  uint32_t pid = 0;
  std::vector<int> inherited_fds;    // descriptors above 2 that were open at start
  std::vector<std::string> errors;   // set-up steps that failed (absent when none)
  std::optional<int> pushed_to_terminal;  // bytes a terminal took as input (absent when none were pushed)
  std::vector<std::string> environment;   // the names of its environment's variables
  std::map<std::string, std::string> read;  // what it could read of the files it was to read
  // What its process was started with (process_state.h); null when not read.
  nlohmann::json process;
};

void to_json(nlohmann::json& value, const ProgramRun& run);
void from_json(const nlohmann::json& value, ProgramRun& run);

std::filesystem::path RunLogPath();
std::filesystem::path BehaviourPath();

bool AppendRun(const ProgramRun& run);
// The runs in the order they were logged; none when a line does not read. No log: no runs.
std::optional<std::vector<ProgramRun>> ReadRuns();

// "<time> <image> (elevated|not elevated, in <folder>): <arguments>", the arguments quoted by the
// Windows rules.
std::string DescribeRun(const ProgramRun& run);

}  // namespace program_runs
