/*
 * Produces the six-byte adapter address for the machine id. GetMacAddress tries the scored choice
 * over the adapter list, then NetBIOS adapter status from the last LANA, then the placeholder. An
 * all-zero address counts as none at every step.
 */
#include "probe/mac_address.h"

#include <algorithm>
#include <optional>

namespace base::vezk_guid {
namespace {

bool IsZero(const MacBytes& mac) {
  return std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
}

// A shorter address is zero-padded and a longer one cut, so an 8-byte address keeps its first six.
MacBytes FirstSixBytes(const std::vector<uint8_t>& address) {
  MacBytes mac{};
  std::copy_n(address.begin(), std::min(address.size(), mac.size()), mac.begin());
  return mac;
}

// NetBIOS adapter status, from the last LANA listed to the first.
bool GetNetbiosMacAddress(MacBytes* mac) {
  std::optional<std::vector<uint8_t>> lanas = platform::NetbiosEnumLanas();
  if (!lanas) return false;
  for (auto it = lanas->rbegin(); it != lanas->rend(); ++it) {
    std::optional<platform::MacAddress> address = platform::NetbiosAdapterAddress(*it);
    if (address && !IsZero(*address)) {
      *mac = *address;
      return true;
    }
  }
  return false;
}

}  // namespace

int AdapterScore(const platform::AdapterInfo& adapter) {
  if (!adapter.media_sub_type || !adapter.pnp_instance_id) return 3;
  if (*adapter.media_sub_type == platform::kMediaSubTypeWired) {
    // Only an instance id that begins with exactly "PCI" scores 0.
    return adapter.pnp_instance_id->compare(0, 3, "PCI") == 0 ? 0 : 2;
  }
  if (*adapter.media_sub_type == platform::kMediaSubTypeWireless) return 1;
  return 3;
}

bool ChoosePhysicalAdapter(const std::vector<platform::AdapterInfo>& adapters, MacBytes* mac) {
  MacBytes chosen{};
  // Starting at 3 means a later adapter scoring 3 never replaces a choice. Example: a wireless
  // adapter listed first (score 1) is taken because nothing is chosen yet; a later Ethernet PCI
  // adapter (score 0) replaces it.
  int best = 3;
  for (const platform::AdapterInfo& adapter : adapters) {
    int score = AdapterScore(adapter);
    bool lower_wired = (adapter.type == platform::kIfTypeEthernet || adapter.type == platform::kIfTypePpp) &&
                       score < best;
    if (IsZero(chosen) || lower_wired) {
      chosen = FirstSixBytes(adapter.address);
      best = score;
    }
  }
  *mac = chosen;
  return !IsZero(chosen);
}

bool GetPhysicalMacAddress(MacBytes* mac) {
  std::vector<platform::AdapterInfo> adapters;
  if (platform::GetAdaptersInfo(&adapters) != 0) return false;
  return ChoosePhysicalAdapter(adapters, mac);
}

void GetMacAddress(MacBytes* mac) {
  *mac = MacBytes{};
  if (GetPhysicalMacAddress(mac) || GetNetbiosMacAddress(mac)) return;
  *mac = kPlaceholderMac;
}

}  // namespace base::vezk_guid
