/*
 * Works out which known security products the Security Center lists, stores their weighted sum in
 * the registry and reads that sum back. GetType serves the stored value and caches it once it is
 * found. In the main program it also starts one detached thread, which runs DetectAndStore:
 * QueryAntiVirusProducts asks WMI for the display names, SumWeights turns them into one number,
 * and the result is written as a QWORD. The first call never waits for that thread, so the
 * detected sum reaches callers only on a later GetType that finds it stored.
 */
#include "probe/security_software_detector.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/hardware/wmi.h"
#include "probe/scoped_com_init.h"
#include "probe/text_match.h"
#include "platform/crash/thread_start.h"

using platform::WString;

namespace probe {

namespace {

using platform::com::Succeeded;

constexpr char16_t kStoredValue[] = u"SecuritySoftwareType";

// -1 means nothing is cached yet. A missing registry value is not cached, so each call reads the
// registry again until the detection has written a value.
std::atomic<int32_t> g_cached_type{-1};
std::once_flag g_detection_once;

WString ProductKey() { return base::MultiInst::Instance().GetRegKey(base::kComponentProduct); }

}  // namespace

// The weights are 1, 10, 100, 1000 and 10000, one decimal digit each. Order matters because each
// name stops at its first matching entry.
const std::vector<SecurityProduct>& SecuritySoftwareTable() {
  static const std::vector<SecurityProduct> table = {
      {u"瑞星", 1000}, {u"金山", 100}, {u"Bastionel", 1}, {u"360", 10}, {u"火绒", 10000}};
  return table;
}

namespace {

// Each display name counts its first product in table order; a product counts once.
int32_t SumWeights(const std::vector<WString>& names) {
  std::set<int32_t> counted;
  int32_t sum = 0;
  for (const WString& name : names) {
    for (const SecurityProduct& product : SecuritySoftwareTable()) {
      if (name.find(product.name) == WString::npos) continue;
      // Weights are distinct, so keying on the weight counts each product once. Two names matching
      // the 10 entry plus one matching 1000 give 1010.
      if (counted.insert(product.weight).second) sum += product.weight;
      break;
    }
  }
  return sum;
}

}  // namespace

int32_t SecuritySoftwareDetector::GetType() {
  int32_t cached = g_cached_type.load();
  if (cached != -1) return cached;
  if (ContainsIgnoreCase(base::GetExeFileName(), u"Tessaro.exe")) {
    std::call_once(g_detection_once, [] { platform::StartThread(&SecuritySoftwareDetector::ThreadProc).detach(); });
  }
  // 0 is returned without caching, so the background result shows up on a later call.
  if (!base::reg::HklmQwordExists(ProductKey(), kStoredValue)) return 0;
  // Only the QWORD's low 32 bits are kept, read as a signed value.
  int32_t stored = static_cast<int32_t>(
      static_cast<uint32_t>(base::reg::GetQword(base::reg::Hive::kLocalMachine, ProductKey(), kStoredValue, 0)));
  g_cached_type.store(stored);
  return stored;
}

std::vector<WString> SecuritySoftwareDetector::QueryAntiVirusProducts() {
  std::vector<WString> names;
  ScopedComInit com(platform::com::Apartment::kMultithreaded);
  if (!com.succeeded()) return names;
  // Any failure on the way to WMI returns an empty list, which sums to 0.
  if (!Succeeded(platform::com::InitializeSecurity())) return names;
  std::optional<platform::wmi::Services> services;
  if (!Succeeded(platform::wmi::Connect(u"ROOT\\SecurityCenter2", &services))) return names;
  if (!Succeeded(services->SetProxyBlanket(platform::wmi::kAuthnWinNt, platform::wmi::kAuthzNone,
                                           platform::wmi::kAuthnLevelCall, platform::wmi::kImpLevelImpersonate))) {
    return names;
  }
  std::optional<platform::wmi::Enumerator> products;
  if (!Succeeded(services->ExecQuery(u"WQL", u"SELECT * FROM AntiVirusProduct", &products))) return names;
  while (std::optional<platform::wmi::Object> product = products->Next()) {
    platform::wmi::Variant name;
    // Only non-empty text names are kept.
    if (Succeeded(product->Get(u"displayName", &name)) && name.type == platform::wmi::Variant::Type::kText &&
        !name.text.empty()) {
      names.push_back(name.text);
    }
  }
  return names;
}

void SecuritySoftwareDetector::DetectAndStore() {
  int32_t sum = SumWeights(QueryAntiVirusProducts());
  // The value is written even when the sum is 0, so GetType then caches 0 instead of reading the
  // registry again.
  base::reg::SetQword(base::reg::Hive::kLocalMachine, ProductKey(), kStoredValue,
                      static_cast<uint64_t>(static_cast<int64_t>(sum)));
}

void SecuritySoftwareDetector::ThreadProc() { DetectAndStore(); }

}  // namespace probe
