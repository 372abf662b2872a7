/*
 * Tests how a machine's address is chosen for ids. AdapterScore ranks an adapter from its media
 * subtype and bus. ChoosePhysicalAdapter walks a list, keeping the first usable address and
 * replacing it only under stated rules. GetMacAddress falls back from described adapters to
 * NetBIOS entries and then to a fixed placeholder. Further tests cover how
 * platform::GetAdaptersInfo turns a JSON description into AdapterInfo records, which texts
 * ParseHardwareAddress accepts, and how ReadHostAdapters builds records from a sysfs-like tree of
 * files and links made here.
 */
#include "probe/mac_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/hardware/net_adapters.h"
#include "probe/seq_id_generator.h"
#include "tests/support/temp_machine_root.h"

using platform::AdapterInfo;
using testing_support::TempMachineRoot;

namespace probe {

using namespace base::vezk_guid;

namespace fs = std::filesystem;

namespace {

// The address is 02:00:00:00:00:<last_byte>, so a chosen adapter is known by its last byte; media
// and instance id may be absent.
AdapterInfo Adapter(uint8_t last_byte, uint32_t type, std::optional<uint32_t> media, std::optional<std::string> pnp) {
  AdapterInfo a;
  a.name = "a" + std::to_string(last_byte);
  a.address = {0x02, 0, 0, 0, 0, last_byte};
  a.type = type;
  a.media_sub_type = media;
  a.pnp_instance_id = std::move(pnp);
  return a;
}

const AdapterInfo kPciWired = Adapter(1, platform::kIfTypeEthernet, 1, "PCI\\VEN_8086");
const AdapterInfo kUsbWired = Adapter(2, platform::kIfTypeEthernet, 1, "USB\\VID_0BDA");
const AdapterInfo kWireless = Adapter(3, platform::kIfTypeIeee80211, 2, "PCI\\VEN_8086&DEV_2723");
const AdapterInfo kVirtual = Adapter(4, platform::kIfTypeEthernet, std::nullopt, std::nullopt);
const AdapterInfo kPpp = Adapter(5, platform::kIfTypePpp, 1, "ROOT\\PPP");
const AdapterInfo kSecondPciWired = Adapter(6, platform::kIfTypeEthernet, 1, "PCI\\VEN_10EC");
// Ethernet type with the wireless media subtype, unlike kWireless, whose type is the wireless one.
const AdapterInfo kWirelessTypedEthernet = Adapter(7, platform::kIfTypeEthernet, 2, "PCI\\VEN_168C");

}  // namespace

TEST(AdapterScore, FromMediaSubTypeAndBus) {
  EXPECT_EQ(AdapterScore(kPciWired), 0);
  EXPECT_EQ(AdapterScore(kWireless), 1);
  EXPECT_EQ(AdapterScore(kUsbWired), 2);
  EXPECT_EQ(AdapterScore(kVirtual), 3);
  EXPECT_EQ(AdapterScore(Adapter(8, 6, 1, "pci\\lower")), 2) << "the bus prefix is compared with its case";
  EXPECT_EQ(AdapterScore(Adapter(8, 6, 1, std::nullopt)), 3) << "a missing value";
  EXPECT_EQ(AdapterScore(Adapter(8, 6, 9, "PCI\\X")), 3);
}

// The first adapter with a nonzero address is taken whatever its type. A later one replaces it
// only if its type is Ethernet or PPP and its score is strictly lower than the current choice's,
// and that lower score becomes the new bar.
TEST(ChoosePhysicalAdapter, FirstTakenThenOnlyLowerScoringEthernetOrPpp) {
  struct Case {
    const char* what;
    std::vector<AdapterInfo> adapters;
    uint8_t chosen;  // last address byte; 0 = nothing chosen
  };
  // Copies with an all-zero and an empty address, both of which must be passed over.
  AdapterInfo zero_first = kVirtual;
  zero_first.address = {0, 0, 0, 0, 0, 0};
  AdapterInfo short_address = kPpp;
  short_address.address = {};
  // Trace of "each lower score replaces in turn": kVirtual 3, kUsbWired 2, kWirelessTypedEthernet
  // 1, kSecondPciWired 0, so byte 6 wins. In "PPP with a higher score", kPpp is wired with a
  // non-PCI instance id and scores 2 against kWireless's 1.
  const Case cases[] = {
      {"wireless, then wired PCI Ethernet", {kWireless, kPciWired}, 1},
      {"virtual first, then wired PCI Ethernet", {kVirtual, kPciWired}, 1},
      {"wired PCI first stays before wireless", {kPciWired, kWireless}, 1},
      {"a wireless interface never replaces, whatever its score", {kUsbWired, kWireless}, 2},
      {"an Ethernet-typed adapter with the wireless subtype does", {kUsbWired, kWirelessTypedEthernet}, 7},
      {"an equal score does not replace", {kPciWired, kSecondPciWired}, 1},
      {"each lower score replaces in turn", {kVirtual, kUsbWired, kWirelessTypedEthernet, kSecondPciWired}, 6},
      {"the best score moves with the choice", {kVirtual, kPciWired, kUsbWired}, 1},
      {"PPP with a lower score replaces", {kVirtual, kPpp}, 5},
      {"PPP with a higher score does not", {kWireless, kPpp}, 3},
      {"an all-zero address leaves the next adapter to be taken as it comes", {zero_first, kWireless}, 3},
      {"an adapter without an address counts as zero", {short_address, kVirtual}, 4},
      {"nothing usable", {zero_first}, 0},
      {"no adapters", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MacBytes mac;
    EXPECT_EQ(ChoosePhysicalAdapter(c.adapters, &mac), c.chosen != 0);
    // When nothing is chosen, the output must read as all zeros.
    MacBytes expected = c.chosen ? MacBytes{0x02, 0, 0, 0, 0, c.chosen} : MacBytes{};
    EXPECT_EQ(mac, expected);
  }
}

TEST(GetMacAddress, DescribedAdaptersThenNetbiosThenPlaceholder) {
  TempMachineRoot root;
  struct Case {
    const char* what;
    nlohmann::json machine;
    std::string mac_text;
  };
  // In the first case eth0, with no bus or kind, becomes a wired PCI adapter scoring 0 and beats
  // the virtual ifb0 and the wireless wlan0. Among the NetBIOS entries the null and the zero
  // address are passed over, leaving the second of four.
  const Case cases[] = {
      {"described adapters, the PCI Ethernet one wins",
       {{"network_adapters",
         {{{"name", "ifb0"}, {"mac", "aa:bb:cc:00:00:01"}, {"bus", "virtual"}},
          {{"name", "wlan0"}, {"mac", "AA-BB-CC-00-00-02"}, {"kind", "wireless"}},
          {{"name", "eth0"}, {"mac", "aabbcc000003"}}}}},
       "aabbcc000003"},
      {"no adapters and no NetBIOS: the placeholder", {{"network_adapters", nlohmann::json::array()}}, "1a2b3c4d5e6f"},
      {"no adapters: NetBIOS from the last LANA that answers",
       {{"network_adapters", nlohmann::json::array()},
        {"netbios_adapters", {"00:11:22:33:44:55", "00:11:22:33:44:66", nullptr, "00:00:00:00:00:00"}}},
       "001122334466"},
      {"only a zero address: NetBIOS", {{"network_adapters", {{{"mac", "00:00:00:00:00:00"}}}}, {"netbios_adapters", {"0a0b0c0d0e0f"}}},
       "0a0b0c0d0e0f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both keys are set to null first because DescribeMachine merges, so the previous case's
    // adapters would otherwise remain.
    root.DescribeMachine({{"network_adapters", nullptr}, {"netbios_adapters", nullptr}});
    root.DescribeMachine(c.machine);
    MacBytes mac;
    GetMacAddress(&mac);
    EXPECT_EQ(CSeqIDGenerator::MacToHex(mac), c.mac_text);
  }
}

// With no kind and no bus, an entry becomes an Ethernet, wired adapter with instance id
// PCI\<name>. Kind wireless gives the wireless type and subtype, and bus usb gives USB\<name>. Bus
// virtual gives neither subtype nor instance id. An explicit type is kept, and a missing mac
// leaves the address empty.
TEST(GetAdaptersInfo, DescribedFactsAndNoData) {
  TempMachineRoot root;
  root.DescribeMachine({{"network_adapters",
                         {{{"name", "eth0"}, {"mac", "00:1a:2b:3c:4d:5e"}},
                          {{"name", "wlan0"}, {"kind", "wireless"}, {"bus", "usb"}},
                          {{"name", "tap0"}, {"bus", "virtual"}, {"type", 53}},
                          {{"name", "ppp0"}, {"kind", "ppp"}, {"bus", "virtual"}}}}});
  std::vector<AdapterInfo> adapters;
  ASSERT_EQ(platform::GetAdaptersInfo(&adapters), 0u);
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0].address, (std::vector<uint8_t>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_EQ(adapters[0].type, platform::kIfTypeEthernet);
  EXPECT_EQ(adapters[0].media_sub_type, platform::kMediaSubTypeWired);
  EXPECT_EQ(adapters[0].pnp_instance_id, "PCI\\eth0");
  EXPECT_EQ(adapters[1].type, platform::kIfTypeIeee80211);
  EXPECT_EQ(adapters[1].media_sub_type, platform::kMediaSubTypeWireless);
  EXPECT_EQ(adapters[1].pnp_instance_id, "USB\\wlan0");
  EXPECT_TRUE(adapters[1].address.empty());
  EXPECT_EQ(adapters[2].type, 53u);
  EXPECT_FALSE(adapters[2].media_sub_type);
  EXPECT_FALSE(adapters[2].pnp_instance_id);
  EXPECT_EQ(adapters[3].type, platform::kIfTypePpp);

  // Values of the wrong type fall back to the defaults.
  root.DescribeMachine({{"network_adapters", {{{"name", 5}, {"mac", 7}, {"type", -1}, {"kind", nullptr}}, "junk"}}});
  ASSERT_EQ(platform::GetAdaptersInfo(&adapters), 0u);
  ASSERT_EQ(adapters.size(), 1u);
  EXPECT_EQ(adapters[0].name, "adapter0");
  EXPECT_TRUE(adapters[0].address.empty());
  EXPECT_EQ(adapters[0].type, platform::kIfTypeEthernet);

  root.DescribeMachine({{"network_adapters", nlohmann::json::array()}});
  // An empty list returns 232 rather than 0 and clears the previous call's records.
  EXPECT_EQ(platform::GetAdaptersInfo(&adapters), 232u);
  EXPECT_TRUE(adapters.empty());
}

// Colon, dash and bare forms give the same bytes. An empty text gives an empty list rather than no
// value, while cut-off groups, stray separators, non-hex digits and a bare text of nine bytes give
// none.
TEST(ParseHardwareAddress, Forms) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(platform::ParseHardwareAddress("02:fc:00:00:00:01"), (Bytes{2, 0xfc, 0, 0, 0, 1}));
  EXPECT_EQ(platform::ParseHardwareAddress("02-FC-00-00-00-01"), (Bytes{2, 0xfc, 0, 0, 0, 1}));
  EXPECT_EQ(platform::ParseHardwareAddress("02fc00000001"), (Bytes{2, 0xfc, 0, 0, 0, 1}));
  EXPECT_EQ(platform::ParseHardwareAddress(""), Bytes{});
  for (const char* bad : {"02:fc:0", "02:fc:", ":02", "0g:00", "02::fc", "112233445566778899"}) {
    EXPECT_FALSE(platform::ParseHardwareAddress(bad)) << bad;
  }
}

namespace {

void WriteNetFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// An interface under <tree>/devices/<parent>/net/<name>, linked from <tree>/class/net/<name>; its
// device link points at <tree>/devices/<parent> when `device_bus` is given.
fs::path AddInterface(const fs::path& tree, const std::string& parent, const std::string& name, int type, int ifindex,
                      const std::string& address) {
  fs::path real = tree / "devices" / parent / "net" / name;
  fs::create_directories(real);
  WriteNetFile(real / "type", std::to_string(type) + "\n");
  WriteNetFile(real / "ifindex", std::to_string(ifindex) + "\n");
  WriteNetFile(real / "address", address + "\n");
  fs::create_directories(tree / "class" / "net");
  fs::create_directory_symlink(real, tree / "class" / "net" / name);
  // Parents under virtual get no device link, and such interfaces come out with neither media
  // subtype nor instance id.
  if (!parent.starts_with("virtual")) fs::create_directory_symlink(tree / "devices" / parent, real / "device");
  return real;
}

// The device's subsystem link names its bus by the folder it points to under bus/.
void SetSubsystem(const fs::path& tree, const std::string& device, const std::string& bus) {
  fs::create_directories(tree / "bus" / bus);
  fs::create_directories(tree / "devices" / device);
  fs::create_directory_symlink(tree / "bus" / bus, tree / "devices" / device / "subsystem");
}

}  // namespace

// The expected order follows ifindex (2 to 7), not the order of creation, and loopback (type 772)
// is not listed. Sysfs type 1 comes out as 6 and 512 as 23, while type 1 with a phy80211 folder
// becomes 71 with the wireless subtype. eth0 takes its instance id from its PCI ancestor, not from
// the virtio device it sits under.
TEST(HostAdapters, TypesBusesAndOrderFromSysfs) {
  TempMachineRoot root;
  fs::path tree = root.dir() / "sysfs";
  // As on a virtual machine: ifb0 and ifb1 before the virtio card, loopback left out.
  AddInterface(tree, "virtual", "lo", 772, 1, "00:00:00:00:00:00");
  AddInterface(tree, "virtual", "ifb0", 1, 2, "6e:1f:00:00:00:02");
  AddInterface(tree, "virtual", "ifb1", 1, 3, "6e:1f:00:00:00:03");
  SetSubsystem(tree, "pci0000:00/0000:00:03.0", "pci");
  SetSubsystem(tree, "pci0000:00/0000:00:03.0/virtio2", "virtio");
  AddInterface(tree, "pci0000:00/0000:00:03.0/virtio2", "eth0", 1, 4, "02:fc:00:00:00:01");
  SetSubsystem(tree, "pci0000:00/0000:00:14.3", "pci");
  fs::path wlan = AddInterface(tree, "pci0000:00/0000:00:14.3", "wlp0s20f3", 1, 6, "a0:b1:c2:d3:e4:f5");
  fs::create_directories(wlan / "phy80211");
  SetSubsystem(tree, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "usb");
  AddInterface(tree, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "enx00e04c", 1, 5, "00:e0:4c:00:00:01");
  AddInterface(tree, "virtual", "ppp0", 512, 7, "");

  std::vector<AdapterInfo> adapters = platform::ReadHostAdapters(tree / "class" / "net");
  ASSERT_EQ(adapters.size(), 6u);
  struct Expected {
    const char* name;
    uint32_t type;
    std::optional<uint32_t> media;
    std::optional<std::string> pnp;
  };
  const Expected expected[] = {
      {"ifb0", 6, std::nullopt, std::nullopt},
      {"ifb1", 6, std::nullopt, std::nullopt},
      {"eth0", 6, 1, "PCI\\0000:00:03.0"},
      {"enx00e04c", 6, 1, "USB\\1-2:1.0"},
      {"wlp0s20f3", 71, 2, "PCI\\0000:00:14.3"},
      {"ppp0", 23, std::nullopt, std::nullopt},
  };
  for (size_t i = 0; i < adapters.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(adapters[i].name, expected[i].name);
    EXPECT_EQ(adapters[i].type, expected[i].type);
    EXPECT_EQ(adapters[i].media_sub_type, expected[i].media);
    EXPECT_EQ(adapters[i].pnp_instance_id, expected[i].pnp);
  }
  MacBytes mac;
  ASSERT_TRUE(ChoosePhysicalAdapter(adapters, &mac));
  // ifb0 is taken first with score 3 and eth0 replaces it with 0; neither the USB card (2) nor the
  // wireless one can replace that.
  EXPECT_EQ(CSeqIDGenerator::MacToHex(mac), "02fc00000001") << "the virtio card under PCI beats the virtual ones";
}

TEST(HostAdapters, IndexAndWirelessMarkFromTheUeventFile) {
  TempMachineRoot root;
  fs::path tree = root.dir() / "sysfs";
  SetSubsystem(tree, "pci0000:00/0000:00:14.3", "pci");
  SetSubsystem(tree, "pci0000:00/0000:00:1f.6", "pci");
  // The uevent file names the index and the wireless type; the ifindex file serves where it does not.
  fs::path wlan = AddInterface(tree, "pci0000:00/0000:00:14.3", "wlan0", 1, 99, "a0:b1:c2:d3:e4:f5");
  fs::remove(wlan / "ifindex");
  WriteNetFile(wlan / "uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\nIFINDEX=3\n");
  fs::path wired = AddInterface(tree, "pci0000:00/0000:00:1f.6", "eno1", 1, 2, "00:1f:16:00:00:01");
  WriteNetFile(wired / "uevent", "INTERFACE=eno1\n");
  AddInterface(tree, "virtual", "ifb0", 1, 4, "6e:1f:00:00:00:02");

  // wlan0 has no ifindex file, so the uevent IFINDEX=3 places it between eno1 (2) and ifb0 (4).
  // DEVTYPE=wlan marks it wireless without a phy80211 folder.
  std::vector<AdapterInfo> adapters = platform::ReadHostAdapters(tree / "class" / "net");
  ASSERT_EQ(adapters.size(), 3u);
  EXPECT_EQ(adapters[0].name, "eno1");
  EXPECT_EQ(adapters[0].type, platform::kIfTypeEthernet);
  EXPECT_EQ(adapters[1].name, "wlan0");
  EXPECT_EQ(adapters[1].type, platform::kIfTypeIeee80211);
  EXPECT_EQ(adapters[1].media_sub_type, platform::kMediaSubTypeWireless);
  EXPECT_EQ(adapters[2].name, "ifb0");
}

}  // namespace probe
