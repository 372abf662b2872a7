/*
 * Loads graphics facts that other programs of the product cached in the registry, reads the system
 * power status, and keeps the result of an OpenGL check program. The constructor fills the
 * detector's public fields from that cache, OpenGL values first and driver values second, each
 * step under state_mutex_. The check result is one local-machine value. GetOpenglDemoResult reads
 * it and, while it is unset, starts one background thread per process that runs
 * RunOpenglDemoCheck, which launches the checker and writes the value.
 */
#include "probe/graphic_info_detector.h"

#include <thread>

#include "base/log.h"
#include "base/product_env.h"
#include "base/program_runner.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/core/no_destructor.h"
#include "platform/files/code_trust.h"
#include "platform/files/file_info.h"
#include "platform/hardware/power_status.h"
#include "probe/text_match.h"
#include "platform/crash/thread_start.h"
#include "platform/core/machine_root.h"

using platform::WString;
using platform::WStringView;

namespace probe {

namespace {

// Value name directly under the environment key. The reader and the check both use it, so a result
// written by one process serves every later one.
constexpr char16_t kOpenglDemoValue[] = u"OpenglDemoResult";
constexpr char16_t kOpenglChecker[] = u"opengl_checker.exe";

// Builds "<environment key>\GraphicInfo\<program>", the subkey where the named program left its
// facts.
WString CacheKey(WStringView program) {
  return base::MultiInst::Instance().GetEnvKey() + u"\\GraphicInfo\\" + WString(program);
}

// A cached text: the user's, else the machine's.
std::string CachedText(WStringView key, WStringView name) {
  std::string text = base::WideToUtf8(base::reg::GetString(base::reg::Hive::kCurrentUser, key, name, u""));
  if (!text.empty()) return text;
  return base::WideToUtf8(base::reg::GetString(base::reg::Hive::kLocalMachine, key, name, u""));
}

// A cached number: the user's, else the machine's when the user's is 0 or missing.
uint64_t CachedNumber(WStringView key, WStringView name) {
  uint64_t number = base::reg::GetQword(base::reg::Hive::kCurrentUser, key, name, 0);
  if (number != 0) return number;
  return base::reg::GetQword(base::reg::Hive::kLocalMachine, key, name, 0);
}

// Reads the local machine only. The fallback is sign-extended into the 64-bit default and only the
// low 32 bits are kept, so a negative survives: -10240 defaults to 0xFFFFFFFFFFFFD800, which reads
// back as -10240.
int32_t ReadDemoResult(int32_t fallback) {
  uint64_t stored = base::reg::GetQword(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetEnvKey(),
                                        kOpenglDemoValue, static_cast<uint64_t>(static_cast<int64_t>(fallback)));
  return static_cast<int32_t>(static_cast<uint32_t>(stored));
}

// The first flag lets only one call per process start the thread; the second keeps the check
// inside it to a single run.
std::once_flag g_demo_thread_once;
std::once_flag g_demo_check_once;

}  // namespace

GraphicInfoDetector& GraphicInfoDetector::GetInstance() {
  // Never destroyed: the probe threads that fill it may still be running at exit.
  static platform::NoDestructor<GraphicInfoDetector> detector;
  return *detector;
}

GraphicInfoDetector::GraphicInfoDetector() {
  // One detection sees one description of the machine.
  platform::MachineDescriptionHold hold;
  LoadOpenglInfo();
  LoadDriverInfo();
}

void GraphicInfoDetector::LoadOpenglInfo() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const WString key = CacheKey(u"Tessarine.exe");
  opengl_vendor = CachedText(key, u"OpenglVendor");
  opengl_renderer = CachedText(key, u"OpenglRenderer");
  opengl_version = CachedText(key, u"OpenglVersion");
  // Only the low 32 bits of the stored QWORD are kept; a value missing in both hives reads as 0.
  opengl_major = static_cast<int32_t>(static_cast<uint32_t>(CachedNumber(key, u"OpenglMajorVersion")));
  opengl_minor = static_cast<int32_t>(static_cast<uint32_t>(CachedNumber(key, u"OpenglMinorVersion")));
  vendor_class = ClassifyGraphicsType(opengl_vendor, opengl_renderer);
}

void GraphicInfoDetector::LoadDriverInfo() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const WString key = CacheKey(u"dxdiag.exe");
  driver_version = CachedText(key, u"OpenglDriverVersion");
  driver_publish_date = CachedText(key, u"OpenglDriverPublishDate");
  second_vendor = CachedText(key, u"SecondGCVendor");
  second_renderer = CachedText(key, u"SecondGCRenderer");
  second_driver_version = CachedText(key, u"SecondGCDriverVersion");
  second_driver_publish_date = CachedText(key, u"SecondGCDriverPublishDate");
  card_count = static_cast<int32_t>(static_cast<uint32_t>(CachedNumber(key, u"GraphicCardCount")));
  // A count of 0, which is also what a missing value reads as, becomes 1.
  if (card_count == 0) card_count = 1;
}

void GraphicInfoDetector::FetchOpenglInfo() {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ready = true;
  }
  ready_signal_.notify_all();
}

void GraphicInfoDetector::WaitForOpenglInfo() {}

std::string ClassifyGraphicsType(const std::string& vendor, const std::string& renderer) {
  const std::string joined = vendor + " " + renderer;
  static const std::pair<const char*, const char*> kExact[] = {
      {"NVIDIA", "NVIDIA"}, {"AMD", "AMD"}, {"ATI", "AMD"}, {"Radeon", "AMD"}, {"Intel", "Intel"}, {"Qualcomm", "Qualcomm"}};
  // Each word is a case-sensitive substring search in table order, and the first hit wins.
  // Example: "Microsoft Corporation GDI Generic" matches no table word and reaches the
  // case-insensitive Microsoft test.
  for (const auto& [word, vendor_class] : kExact) {
    if (joined.find(word) != std::string::npos) return vendor_class;
  }
  if (ContainsIgnoreCase(joined, "Microsoft")) return "Microsoft";
  return "UNKNOWN";
}

void GetPowerStatus(PowerStatus& status) {
  std::optional<platform::SystemPowerStatus> system = platform::GetSystemPowerStatus();
  // Without a system answer the record reads as mains power with a full battery; ac_line_status
  // and has_battery keep what the caller had.
  if (!system) {
    status.ac_online = true;
    status.battery_saver = false;
    status.battery_level = 1.0;
    status.remaining_seconds = 0.0;
    return;
  }
  status.battery_level =
      system->battery_life_percent == platform::kUnknownByte ? 1.0 : system->battery_life_percent / 100.0;
  status.battery_saver = system->system_status_flag != 0;
  status.ac_line_status = system->ac_line_status;
  status.has_battery = (system->battery_flag & platform::kBatteryFlagNoBattery) == 0;
  status.ac_online = system->ac_line_status != platform::kAcLineOffline;

  uint32_t seconds = 0;
  // On battery the reported time left is used; on mains with the battery not full, the full-charge
  // lifetime; on mains and full, 0. An unknown line status is not offline, so it takes the mains
  // branches.
  if (system->ac_line_status == platform::kAcLineOffline) {
    seconds = system->battery_life_time;
  } else if (status.battery_level != 1.0) {
    seconds = system->battery_full_life_time;
  } else {
    status.remaining_seconds = 0.0;
    return;
  }
  status.remaining_seconds = seconds == platform::kUnknownLifeTime ? -1.0 : static_cast<double>(seconds);
}

int32_t GetOpenglDemoResult() {
  int32_t stored = ReadDemoResult(kOpenglDemoUnknown);
  if (stored != kOpenglDemoUnknown) return stored;
  std::call_once(g_demo_thread_once, [] {
    // The thread is detached and the caller does not wait. It gets the unknown value now, and the
    // stored result on a call made after the check has written it.
    platform::StartThread([] { std::call_once(g_demo_check_once, [] { RunOpenglDemoCheck(); }); }).detach();
  });
  return kOpenglDemoUnknown;
}

int32_t RunOpenglDemoCheck() {
  // A missing value reads as 1 here, so only a stored 0 skips the run.
  if (ReadDemoResult(1) == 0) return 0;
  const WString folder = base::MultiInst::Instance().GetComponentVersionDir(base::kComponentApplication, false);
  const WString checker = folder + u"\\" + kOpenglChecker;
  if (!platform::GetFileAttributesEx(checker).ok()) return 0;
  // The check runs with this process's rights: a program that someone else could have replaced is
  // not run, and the next process looks again.
  if (!platform::IsTrustedCodeFile(checker)) {
    TLOG("opengl checker {} may be replaced by another user, not run", base::WideToUtf8(checker));
    return 0;
  }
  uint32_t exit_code = 0;
  uint32_t error = base::ShellExecuteAndWait(checker, u"", exit_code, true, folder, false, platform::kInfinite);
  // A nonzero launch error takes the place of the exit code. Both are reinterpreted as signed, so
  // exit code 0xFFFFFFFF is stored as -1 and ReadDemoResult reads it back as -1.
  int32_t result = static_cast<int32_t>(error != 0 ? error : exit_code);
  base::reg::SetQword(base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetEnvKey(), kOpenglDemoValue,
                      static_cast<uint64_t>(static_cast<int64_t>(result)));
  return result;
}

}  // namespace probe
