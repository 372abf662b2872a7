/*
 * Builds the adapter list from the machine.json "network_adapters" array through Described, or
 * else from the host's net class folder through ReadHostAdapters. On the host, each interface
 * folder gives its link type, wireless marks, address and device link, and the adapters are
 * ordered by interface index. Only non-virtual devices get a media subtype and a Plug and Play id.
 * The NetBIOS calls read only the "netbios_adapters" list and share ParseHardwareAddress with the
 * adapter code.
 */
#include "platform/hardware/net_adapters.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/core/host_facts.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_json.h"
#include "platform/core/small_file.h"
#include "platform/core/win_error.h"
#include "platform/core/wide_text.h"

namespace platform {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// The Linux ARPHRD link types as sysfs reports them in each interface's type file.
constexpr int kArphrdEther = 1;
constexpr int kArphrdPpp = 512;
constexpr int kArphrdLoopback = 772;

bool IsWireless(const fs::path& dir, const std::string& uevent) {
  if (HostFactValue(uevent, "DEVTYPE") == "wlan") return true;
  std::error_code ec;
  return fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
}

// The interface index: the uevent file names it, so the ifindex file is read only where it does not.
long InterfaceIndex(const fs::path& dir, const std::string& uevent) {
  if (std::optional<std::string> index = HostFactValue(uevent, "IFINDEX")) {
    char* end = nullptr;
    // The whole value must be digits: "3" gives 3, while "3x" or an empty value falls through to
    // the ifindex file, and an unreadable file of that name gives 0.
    long value = std::strtol(index->c_str(), &end, 10);
    if (end != index->c_str() && *end == '\0') return value;
  }
  return static_cast<long>(ReadHostNumber(dir / "ifindex").value_or(0));
}

// The bus the adapter's device sits on, as the Plug and Play id names it; a virtio device counts
// as the bus device under it (a virtio network card is a PCI card to the system).
std::optional<std::string> PnpInstanceIdOf(const fs::path& real_dir) {
  std::optional<fs::path> device = HostLinkTarget(real_dir / "device");
  if (!device) return std::nullopt;
  // Walks up from the device toward the devices folder; for ".../0000:00:03.0/virtio0" the virtio
  // level is passed over and the PCI parent gives "PCI\0000:00:03.0". A level without a subsystem
  // link is skipped.
  for (fs::path p = *device; p.has_relative_path() && p.filename() != "devices"; p = p.parent_path()) {
    std::optional<fs::path> subsystem = ReadLinkTarget(p / "subsystem");
    if (!subsystem) continue;
    std::string bus = subsystem->filename().string();
    if (bus == "virtio") continue;
    return ToUpperAscii(bus) + "\\" + p.filename().string();
  }
  return std::nullopt;
}

uint32_t WindowsType(int arphrd, bool wireless) {
  if (arphrd == kArphrdEther) return wireless ? kIfTypeIeee80211 : kIfTypeEthernet;
  if (arphrd == kArphrdPpp) return kIfTypePpp;
  return kIfTypeOther;
}

std::optional<uint32_t> MediaSubType(uint32_t type) {
  if (type == kIfTypeEthernet) return kMediaSubTypeWired;
  if (type == kIfTypeIeee80211) return kMediaSubTypeWireless;
  return std::nullopt;
}

AdapterInfo Described(const json& entry, size_t index) {
  AdapterInfo info;
  info.name = JsonText(entry, "name", "adapter" + std::to_string(index));
  info.address = ParseHardwareAddress(JsonText(entry, "mac", "")).value_or(std::vector<uint8_t>{});
  std::string kind = JsonText(entry, "kind", "ethernet");
  if (kind == "ethernet") {
    info.type = kIfTypeEthernet;
  } else if (kind == "wireless") {
    info.type = kIfTypeIeee80211;
  } else if (kind == "ppp") {
    info.type = kIfTypePpp;
  }
  std::string bus = JsonText(entry, "bus", "pci");
  if (bus != "virtual") {
    info.media_sub_type = MediaSubType(info.type);
    info.pnp_instance_id = ToUpperAscii(bus) + "\\" + info.name;
  }
  // The type override comes after the media subtype is chosen, so media_sub_type follows "kind"
  // even when "type" differs; an unknown kind leaves the type at Other.
  info.type = JsonUint(entry, "type", info.type);
  return info;
}

}  // namespace

std::optional<std::vector<uint8_t>> ParseHardwareAddress(const std::string& text) {
  std::string digits;
  bool after_separator = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      digits += c;
      after_separator = false;
    } else if ((c == ':' || c == '-') && !digits.empty() && digits.size() % 2 == 0 && !after_separator &&
               i + 1 < text.size()) {
      // A separator is taken only after a whole byte, never twice in a row and never as the last
      // character, so "00::1a" and "00:1a:" are refused.
      after_separator = true;
    } else {
      return std::nullopt;
    }
  }
  // An empty text passes with zero bytes; more than 16 digits, that is over 8 bytes, is refused.
  if (digits.size() % 2 != 0 || digits.size() > 16) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<AdapterInfo> ReadHostAdapters(const fs::path& net_class_dir) {
  std::vector<std::pair<long, AdapterInfo>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(net_class_dir, ec)) {
    fs::path dir = entry.path();
    int arphrd = static_cast<int>(ReadHostNumber(dir / "type").value_or(-1));
    // A missing or unreadable type file gives -1, so such folders are skipped along with loopback.
    if (arphrd < 0 || arphrd == kArphrdLoopback) continue;
    AdapterInfo info;
    info.name = dir.filename().string();
    const std::string uevent = ReadSmallFile(dir / "uevent").value_or(std::string());
    info.type = WindowsType(arphrd, IsWireless(dir, uevent));
    info.address = ParseHardwareAddress(ReadHostText(dir / "address")).value_or(std::vector<uint8_t>{});
    std::optional<fs::path> real = HostLinkTarget(dir);
    bool is_virtual = !real || real->string().find("/devices/virtual/") != std::string::npos;
    if (!is_virtual) {
      info.media_sub_type = MediaSubType(info.type);
      info.pnp_instance_id = PnpInstanceIdOf(*real);
    }
    found.emplace_back(InterfaceIndex(dir, uevent), std::move(info));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Equal indexes, such as two 0s where no index could be read, are ordered by name, so the
    // order does not depend on the directory listing.
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<AdapterInfo> adapters;
  for (auto& [index, info] : found) adapters.push_back(std::move(info));
  return adapters;
}

uint32_t GetAdaptersInfo(std::vector<AdapterInfo>* adapters) {
  adapters->clear();
  const json described = MachineValue("network_adapters");
  // A present array is used even when it is empty or holds only non-objects, giving 232 rather
  // than the host's adapters; any other value reads the host.
  if (described.is_array()) {
    for (size_t i = 0; i < described.size(); ++i) {
      // The index passed is the array position, so skipped entries leave gaps in the default
      // "adapter<i>" names.
      if (described[i].is_object()) adapters->push_back(Described(described[i], i));
    }
  } else {
    *adapters = ReadHostAdapters("/sys/class/net");
  }
  return adapters->empty() ? kErrorNoData : kErrorSuccess;
}

std::optional<std::vector<uint8_t>> NetbiosEnumLanas() {
  const json described = MachineValue("netbios_adapters");
  if (!described.is_array()) return std::nullopt;
  std::vector<uint8_t> lanas;
  // One LANA per entry whatever the entry holds, at most 255 of them (0 to 254).
  for (size_t i = 0; i < described.size() && i < 255; ++i) lanas.push_back(static_cast<uint8_t>(i));
  return lanas;
}

std::optional<MacAddress> NetbiosAdapterAddress(uint8_t lana) {
  const json described = MachineValue("netbios_adapters");
  if (!described.is_array() || lana >= described.size() || !described[lana].is_string()) return std::nullopt;
  auto bytes = ParseHardwareAddress(described[lana].get<std::string>());
  // A non-string entry, or one that does not parse to exactly 6 bytes, gives none.
  if (!bytes || bytes->size() != 6) return std::nullopt;
  MacAddress mac;
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

}  // namespace platform
