#include "tools/program_standin/program_runs.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/wide_text.h"
#include "platform/files/append_file.h"

namespace program_runs {

using json = nlohmann::json;

void to_json(json& value, const ProgramRun& run) {
  value = json{{"image", run.image},
               {"argv", run.argv},
               {"working_folder", run.working_folder},
               {"elevated", run.elevated},
               {"uid", run.uid},
               {"time_ms", run.time_ms},
               {"pid", run.pid},
               {"inherited_fds", run.inherited_fds},
               {"environment", run.environment}};
  if (!run.errors.empty()) value["errors"] = run.errors;
  if (run.pushed_to_terminal) value["pushed_to_terminal"] = *run.pushed_to_terminal;
  if (!run.read.empty()) value["read"] = run.read;
  if (!run.process.is_null()) value["process"] = run.process;
}

void from_json(const json& value, ProgramRun& run) {
  run.image = value.at("image").get<std::string>();
  run.argv = value.at("argv").get<std::vector<std::string>>();
  run.working_folder = value.at("working_folder").get<std::string>();
  run.elevated = value.at("elevated").get<bool>();
  run.uid = value.value("uid", 0u);
  run.time_ms = value.at("time_ms").get<long long>();
  run.pid = value.at("pid").get<uint32_t>();
  run.inherited_fds = value.at("inherited_fds").get<std::vector<int>>();
  run.errors = value.value("errors", std::vector<std::string>{});
  if (value.contains("pushed_to_terminal")) run.pushed_to_terminal = value.at("pushed_to_terminal").get<int>();
  run.environment = value.value("environment", std::vector<std::string>{});
  run.read = value.value("read", std::map<std::string, std::string>{});
  run.process = value.value("process", json());
}

std::filesystem::path RunLogPath() { return platform::MachineRootDir() / "programs.jsonl"; }

std::filesystem::path BehaviourPath() { return platform::MachineRootDir() / "programs.json"; }

bool AppendRun(const ProgramRun& run) {
  return platform::AppendToHostFile(RunLogPath(), json(run).dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

std::optional<std::vector<ProgramRun>> ReadRuns() {
  std::vector<ProgramRun> runs;
  std::ifstream in(RunLogPath());
  for (std::string line; std::getline(in, line);) {
    json value = json::parse(line, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    try {
      runs.push_back(value.get<ProgramRun>());
    } catch (const json::exception&) {
      return std::nullopt;
    }
  }
  return runs;
}

std::string DescribeRun(const ProgramRun& run) {
  const auto seconds = static_cast<time_t>(run.time_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];  // room for any year the formatter may print
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(run.time_ms % 1000));
  std::vector<platform::WString> arguments;
  for (size_t i = 1; i < run.argv.size(); ++i) arguments.push_back(platform::Utf8ToUtf16(run.argv[i]));
  return std::string(stamp) + " " + run.image + " (" + (run.elevated ? "elevated" : "not elevated") + ", in " +
         run.working_folder + "): " + platform::Utf16ToUtf8(platform::JoinCommandLine(arguments));
}

}  // namespace program_runs
