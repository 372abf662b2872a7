#include "src/tool/diagnosis_start.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/product_env.h"
#include "common/portable/feedback/diagnosis/collect_diagnosis.h"
#include "common/portable/feedback/diagnosis/upload.h"
#include "platform/core/win_path.h"
#include "platform/crash/thread_start.h"
#include "src/tool/diagnosis_remote_path.h"
#include "src/tool/feedback_texts.h"

namespace feedback {
namespace {

// What became of the diagnosis started last.
enum class Outcome { kNone, kRunning, kArchived };

std::mutex g_start_mutex;
int64_t g_last_start = 0;  // 100 ns since 1970; 0: none yet
std::string g_last_remote_path;
Outcome g_last_outcome = Outcome::kNone;
std::string g_last_error_code_text;  // the latest press's, for the facts its diagnosis puts out

// One diagnosis's facts at a time: the clipboard is the process's, not a thread's.
std::mutex g_clipboard_mutex;

// The diagnoses running now, and the switch that cuts them short at shutdown.
std::mutex g_running_mutex;
std::condition_variable g_running_changed;
int g_running = 0;
std::atomic<bool> g_cancelled{false};

int64_t Now100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().WallNow().time_since_epoch()).count() /
         100;
}

void PutFactsOnClipboard(const std::optional<std::string>& remote_path, const std::string& error_code_text) {
  std::lock_guard<std::mutex> lock(g_clipboard_mutex);
  CopyDiagnosisInfoToClipboard(remote_path, error_code_text);
}

// The diagnosis of `remote_path` ended, with its archive or without one.
void DiagnosisEnded(const std::string& remote_path, bool archived) {
  std::string error_code_text;
  {
    std::lock_guard<std::mutex> lock(g_start_mutex);
    // One started later is the one the user pastes.
    if (remote_path != g_last_remote_path) return;
    g_last_outcome = archived ? Outcome::kArchived : Outcome::kNone;
    error_code_text = g_last_error_code_text;
  }
  if (g_cancelled) return;  // the quit: nothing more is told
  PutFactsOnClipboard(archived ? std::optional<std::string>(remote_path) : std::nullopt, error_code_text);
}

bool WaitForNoneRunning(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_running_mutex);
  // Real time: the diagnoses' own waits (transfers, the disk) do not follow a test's clock.
  return g_running_changed.wait_for(lock, limit, [] { return g_running == 0; });
}

}  // namespace

std::optional<std::string> StartDiagnosis(const std::string& error_code_text) {
  std::unique_lock<std::mutex> lock(g_start_mutex);
  g_last_error_code_text = error_code_text;
  if ((Now100ns() - g_last_start) / kDiagnosisInterval100ns <= 0) {
    // The diagnosis started last is the press's: one still running tells the clipboard when it ends.
    if (g_last_outcome == Outcome::kRunning) return g_last_remote_path;
    const std::optional<std::string> archived =
        g_last_outcome == Outcome::kArchived ? std::optional<std::string>(g_last_remote_path) : std::nullopt;
    lock.unlock();
    PutFactsOnClipboard(archived, error_code_text);
    return archived;
  }
  g_last_start = Now100ns();
  const std::string id = std::to_string(g_last_start);
  g_last_remote_path = DiagnosisRemotePath(id);
  g_last_outcome = Outcome::kRunning;
  auto argument = std::make_unique<DiagnosisThreadArgument>();
  argument->remote_path = g_last_remote_path;
  argument->archive_path =
      base::GetProductTempDir(base::kTempRoot) + platform::Utf8ToUtf16(fmt::format("{}-{}.7z", "TessaroDiagnosis", id));
  {
    std::lock_guard<std::mutex> running(g_running_mutex);
    ++g_running;
  }
  try {
    platform::StartThread([argument = std::move(argument)]() mutable {
      DiagnosisThreadProc(std::move(argument));
      std::lock_guard<std::mutex> running(g_running_mutex);
      --g_running;
      g_running_changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    TLOG("diagnosis thread not started: {}", error.what());
    g_last_start = 0;  // the next press tries again
    g_last_outcome = Outcome::kNone;
    {
      std::lock_guard<std::mutex> running(g_running_mutex);
      --g_running;
    }
    lock.unlock();
    PutFactsOnClipboard(std::nullopt, error_code_text);
    return std::nullopt;
  }
  return g_last_remote_path;
}

void DiagnosisThreadProc(std::unique_ptr<DiagnosisThreadArgument> argument) {
  const bool archived = diagnosis::CollectDiagnosis(argument->archive_path, {}, {}, &g_cancelled);
  DiagnosisEnded(argument->remote_path, archived);
  // An archive whose packing failed is never sent, even where it could not be taken away.
  if (archived) diagnosis::Upload(argument->remote_path, argument->archive_path, &g_cancelled);
}

bool WaitForDiagnoses(std::chrono::milliseconds limit) { return WaitForNoneRunning(limit); }

bool StopDiagnoses(std::chrono::milliseconds limit) {
  g_cancelled = true;
  return WaitForNoneRunning(limit);
}

void ResetDiagnosisThrottleForTesting() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_last_start = 0;
  g_last_remote_path.clear();
  g_last_outcome = Outcome::kNone;
}

}  // namespace feedback
