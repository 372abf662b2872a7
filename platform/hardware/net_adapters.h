// The machine's network adapters as the IP helper lists them, with the facts the network class key
// keeps per adapter, and the NetBIOS adapter status. machine.json "network_adapters" describes them;
// without it they come from the host (/sys/class/net).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// IANA interface types as the adapter records carry them.
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeIeee80211 = 71;

// MediaSubType of the adapter's Connection key.
constexpr uint32_t kMediaSubTypeWired = 1;
constexpr uint32_t kMediaSubTypeWireless = 2;

struct AdapterInfo {
  std::string name;
  std::vector<uint8_t> address;  // the hardware address, 0 to 8 bytes
  uint32_t type = kIfTypeOther;
  // What HKLM\...\Control\Network\{4D36E972-...}\<name>\Connection holds; none where the value is
  // missing (virtual adapters have neither).
  std::optional<uint32_t> media_sub_type;
  std::optional<std::string> pnp_instance_id;  // "PCI\...", "USB\..."
};

// GetAdaptersInfo: the adapters in the system's order (loopback is not listed); 0, or 232 (no data)
// when the machine has none. Every adapter is listed, however many there are.
uint32_t GetAdaptersInfo(std::vector<AdapterInfo>* adapters);

// The host's adapters under a net class folder ("/sys/class/net"; tests pass a fixture tree), in
// interface-index order: Ethernet (6) or wireless (71) by the device's wireless marks, PPP (23),
// otherwise 1; a virtual device has no Connection facts; a device's bus is found past virtio.
std::vector<AdapterInfo> ReadHostAdapters(const std::filesystem::path& net_class_dir);

using MacAddress = std::array<uint8_t, 6>;

// NCBENUM: the LANA numbers, or none when NetBIOS is not available (always so on the host; a
// machine.json "netbios_adapters" list gives LANAs 0, 1, ...).
std::optional<std::vector<uint8_t>> NetbiosEnumLanas();
// NCBRESET then NCBASTAT on one LANA: the adapter's address, or none when either call fails (a
// null entry of "netbios_adapters").
std::optional<MacAddress> NetbiosAdapterAddress(uint8_t lana);

// "00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E" or "001a2b3c4d5e": the bytes, none for any other text.
std::optional<std::vector<uint8_t>> ParseHardwareAddress(const std::string& text);

}  // namespace platform
