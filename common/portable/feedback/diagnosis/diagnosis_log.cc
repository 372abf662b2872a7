/*
 * Builds the diagnosis summary as CRLF-ended lines: machine and system facts, display devices,
 * product versions and ids, one CPU and memory line per watched process name or host process, and
 * the whole system's CPU usage. One shared SystemCpuMeter keeps the previous idle and total times,
 * so each reading covers the time since the call before it, from whichever thread made that call.
 */
#include "common/portable/feedback/diagnosis/diagnosis_log.h"

#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/machine_info.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "platform/hardware/display_devices.h"
#include "platform/process/process_image.h"
#include "probe/graphic_info_detector.h"
#include "probe/machine_guid.h"
#include "probe/process_probes.h"
#include "probe/system_summary.h"

namespace diagnosis {
namespace {

// Rows of 20 UTF-16 units, so each name with its terminator must fit; the loops see each row as a
// null-terminated pointer.
constexpr char16_t kProductProcesses[][20] = {u"KRBBoxHeadless.exe", u"TessaroEmulator.exe", u"Tessaro.exe"};
constexpr char16_t kHostProcesses[][20] = {u"ParleoAppEx.exe", u"ParleoAppHost.exe"};
constexpr size_t kMaxPath = 260;

// Guards g_meter, whose previous readings every call to DiagnosisLogText shares.
std::mutex g_meter_mutex;
SystemCpuMeter g_meter;

class Lines {
 public:
  void Add(std::string_view line) {
    text_.append(line);
    text_ += "\r\n";
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

std::string ProcessLine(std::u16string_view name, int32_t cpu, uint64_t private_kb) {
  return fmt::format("{} cpu:{} private memory:{}", base::WideToAnsi(name), cpu, private_kb);
}

}  // namespace

int32_t SystemCpuMeter::Read(const std::optional<platform::SystemTimes>& times) {
  if (!times) return -1;
  const uint64_t total = times->kernel + times->user;  // kernel time holds the idle time
  float busy = 1.0f;
  // Example: previous idle 1000 and total 4000, now idle 1600 and total 5000, so busy is 1 -
  // 600/1000 = 0.4, returned as 40; the cast truncates, so 0.999 gives 99.
  if (total != previous_total_) {
    busy = 1.0f - static_cast<float>(times->idle - previous_idle_) / static_cast<float>(total - previous_total_);
  }
  previous_idle_ = times->idle;
  previous_total_ = total;
  return static_cast<int32_t>(busy * 100.0f);
}

std::string DiagnosisLogText() {
  base::MultiInst& product = base::MultiInst::Instance();
  Lines lines;
  lines.Add("CPU: " + base::GetCpuVendor().brand);
  lines.Add("windows version: " + base::GetOsVersionText());
  lines.Add("GPU: ");
  // The set drops a device reported twice and sorts the rest; the loop stops at the first index
  // that gives no device.
  std::set<std::string> devices;
  for (uint32_t i = 0;; ++i) {
    std::optional<platform::WString> device = platform::EnumDisplayDeviceString(i);
    if (!device) break;
    devices.insert(base::WideToAnsi(*device));
  }
  for (const std::string& device : devices) lines.Add(device);
  lines.Add("MainVersion: " + base::WideToUtf8(product.GetMainVersion()));
  lines.Add("VelmoraVersion: " + base::WideToUtf8(product.GetComponentVersion(base::kComponentApplication)));
  lines.Add("ImageVersion: " + base::WideToUtf8(product.GetComponentVersion(base::kComponentImage)));
  lines.Add("UdexVersion: " + base::WideToUtf8(product.GetComponentVersion(base::kComponentBox)));
  lines.Add("GUID: " + base::vezk_guid::GetMachineGuid());
  lines.Add("ChannelId: " + std::to_string(static_cast<uint32_t>(product.GetChannelId())));
  lines.Add("env detect desc: ");
  probe::GraphicInfoDetector::GetInstance().WaitForOpenglInfo();
  for (const auto& [label, value] : probe::CollectSystemInfo())
    lines.Add(base::WideToAnsi(label) + ": " + base::WideToAnsi(value));

  std::set<uint32_t> listed;
  for (const char16_t* name : kProductProcesses) {
    const uint32_t pid = base::FindProcessIdByName(name);
    listed.insert(pid);
    uint64_t private_kb = 0;
    // One line per name: its private memory is summed over every process of that name, while its
    // CPU figure is for the single pid found above.
    for (const platform::ProcessHandle& process : base::OpenProcessesByName(name)) {
      private_kb += probe::GetProcessPrivateMemoryKb(process);
    }
    lines.Add(ProcessLine(name, probe::GetProcessCpuUsage(pid), private_kb));
  }
  for (const char16_t* name : kHostProcesses) {
    for (const platform::ProcessHandle& process : base::OpenProcessesByName(name)) {
      // Only the product's own copies of the host program: one elsewhere is another product's.
      platform::WString image = platform::ProcessImagePath(process.pid()).value_or(platform::WString());
      // The path is cut to kMaxPath characters before the marker is searched for, so a marker past
      // that length is not found.
      if (image.size() > kMaxPath) image.resize(kMaxPath);
      if (image.find(u"Tessaro") == platform::WString::npos) continue;
      listed.insert(process.pid());
      lines.Add(ProcessLine(name, probe::GetProcessCpuUsage(process.pid()), probe::GetProcessPrivateMemoryKb(process)));
    }
  }
  // Receives every pid listed in this summary, product and host alike.
  probe::PruneCpuUsageSamplers(listed);

  int32_t system_cpu;
  {
    std::lock_guard<std::mutex> lock(g_meter_mutex);
    system_cpu = g_meter.Read(platform::GetSystemTimes());
  }
  lines.Add("system cpu usage:" + std::to_string(system_cpu));
  return std::move(lines.text());
}

void WriteDiagnosisLog(DiagnosisFolder& folder) {
  // Written straight into the folder rather than through CopyIn, so it counts against no bound and
  // is written even after the collection is closed; the write's result is ignored.
  static_cast<void>(folder.folder().WriteNewFile(kDiagnosisLogName, DiagnosisLogText()));
}

}  // namespace diagnosis
