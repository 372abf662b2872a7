/*
 * Writes each problem line to standard error, then hands it to the log function most recently
 * stored by SetProblemLog, when one is set.
 */
#include "platform/core/problem_report.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {
std::atomic<ProblemLog> g_log{nullptr};
}

void ReportProblem(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  if (const ProblemLog log = g_log.load(std::memory_order_acquire)) log(line);
}

void SetProblemLog(ProblemLog log) { g_log.store(log, std::memory_order_release); }

}  // namespace platform
