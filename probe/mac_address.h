// The network adapter address that identifies the machine: the best physical adapter, else the
// first NetBIOS adapter that answers, else a fixed placeholder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/hardware/net_adapters.h"

namespace base::vezk_guid {

using MacBytes = std::array<uint8_t, 6>;

// 1a-2b-3c-4d-5e-6f, for a machine where no adapter answers.
constexpr MacBytes kPlaceholderMac = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f};

// From the adapter's Connection facts: 0 a wired PCI adapter, 2 another wired one, 1 a wireless
// one, 3 anything else (a fact missing included).
int AdapterScore(const platform::AdapterInfo& adapter);

// Walks the adapters in order: until an address that is not all zero is chosen each adapter is
// taken as it comes; after that only an Ethernet or PPP adapter with a strictly lower score
// replaces the choice. False when the choice is all zero.
bool ChoosePhysicalAdapter(const std::vector<platform::AdapterInfo>& adapters, MacBytes* mac);

// The choice over the machine's adapter list; false when there is no list or no usable adapter.
bool GetPhysicalMacAddress(MacBytes* mac);

// Always yields six bytes: the physical choice, else NetBIOS, else the placeholder.
void GetMacAddress(MacBytes* mac);

}  // namespace base::vezk_guid
