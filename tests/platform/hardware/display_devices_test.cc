/*
 * Tests how display adapters are found on the host and how described ones are returned.
 * ReadHostDisplayDevices walks a PCI slot folder and keeps display-class slots sorted by address.
 * It builds hardware ids from each slot's id files, names each device from a pci.ids list, and
 * gives a driver key only to slots bound to a driver. GetDisplayDevices and
 * EnumDisplayDeviceString instead read the "display_adapters" list of the machine description,
 * where false makes them fail.
 */
#include "platform/hardware/display_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Writes one slot's id files. The subsystem ids and revision are the same for every slot, and
// driver links the slot to a shared drivers folder.
void Slot(const fs::path& dir, const std::string& address, const std::string& pci_class, const std::string& vendor,
          const std::string& device, bool driver) {
  fs::path slot = dir / address;
  fs::create_directories(slot);
  std::ofstream(slot / "class") << pci_class << "\n";
  std::ofstream(slot / "vendor") << vendor << "\n";
  std::ofstream(slot / "device") << device << "\n";
  std::ofstream(slot / "subsystem_vendor") << "0x1043\n";
  std::ofstream(slot / "subsystem_device") << "0x8694\n";
  std::ofstream(slot / "revision") << "0xa1\n";
  if (driver) {
    fs::create_directories(dir / "drivers" / "gpu");
    fs::create_directory_symlink(dir / "drivers" / "gpu", slot / "driver");
  }
}

TEST(ReadHostDisplayDevices, DisplayControllersInAddressOrder) {
  testing_support::TempMachineRoot root;
  const fs::path pci = root.dir() / "pci";
  Slot(pci, "0000:01:00.0", "0x030000", "0x10de", "0x1c82", true);
  Slot(pci, "0000:00:02.0", "0x030000", "0x8086", "0x3e98", false);
  Slot(pci, "0000:00:03.0", "0x020000", "0x1af4", "0x1041", true);  // a network controller
  // Class 0x038000 still counts as a display controller, while the 0x020000 slot above is left
  // out, so three of the four slots remain.
  Slot(pci, "0000:02:00.0", "0x038000", "0x1002", "0x73bf", true);
  const fs::path ids = root.dir() / "pci.ids";
  // Only a device line under its own vendor names a device. The subsystem line and 8086's entry
  // for 1c82 are ignored, and 8086:3e98 and 1002:73bf have no line, so their descriptions stay
  // empty.
  std::ofstream(ids) << "# comment\n"
                        "10de  NVIDIA Corporation\n"
                        "\t1c81  GP107 [GeForce GTX 1050 3GB]\n"
                        "\t1c82  GP107 [GeForce GTX 1050 Ti]\n"
                        "\t\t1043 8694  not the device's own name\n"
                        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                        "8086  Intel Corporation\n"
                        "\t1c82  another vendor's device of the same number\n";

  std::vector<DisplayDevice> devices = ReadHostDisplayDevices(pci, ids);
  ASSERT_EQ(devices.size(), 3u);
  // Ids are upper-cased with the subsystem device before the subsystem vendor: 0x8694 and 0x1043
  // give SUBSYS_86941043.
  EXPECT_EQ(devices[0].hardware_ids, (std::vector<WString>{u"PCI\\VEN_8086&DEV_3E98&SUBSYS_86941043&REV_A1"}));
  EXPECT_EQ(devices[0].description, std::nullopt);
  EXPECT_EQ(devices[0].driver, std::nullopt);
  EXPECT_EQ(devices[1].hardware_ids, (std::vector<WString>{u"PCI\\VEN_10DE&DEV_1C82&SUBSYS_86941043&REV_A1"}));
  EXPECT_EQ(devices[1].description, u"GP107 [GeForce GTX 1050 Ti]");
  // Driver keys number only slots that have a driver, in address order. So 01:00.0 gets 0000 and
  // 02:00.0 gets 0001, while 00:02.0 gets none.
  EXPECT_EQ(devices[1].driver, u"{4d36e968-e325-11ce-bfc1-08002be10318}\\0000");
  EXPECT_EQ(devices[2].description, std::nullopt);
  EXPECT_EQ(devices[2].driver, u"{4d36e968-e325-11ce-bfc1-08002be10318}\\0001");

  // A missing slot folder gives an empty list rather than a failure.
  EXPECT_TRUE(ReadHostDisplayDevices(root.dir() / "none", ids).empty());
}

TEST(GetDisplayDevices, DescribedPropertiesLeftOutFail) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"display_adapters", {{{"description", "Basic"}}, {{"hardware_id", {"A", "B"}}, {"driver", "k"}}}}});
  std::optional<std::vector<DisplayDevice>> devices = GetDisplayDevices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].description, u"Basic");
  // A property the description leaves out comes back as nullopt rather than an empty value.
  EXPECT_EQ((*devices)[0].hardware_ids, std::nullopt);
  EXPECT_EQ((*devices)[1].hardware_ids, (std::vector<WString>{u"A", u"B"}));
  EXPECT_EQ((*devices)[1].driver, u"k");
  root.DescribeMachine({{"display_adapters", false}});
  EXPECT_FALSE(GetDisplayDevices().has_value());
}

}  // namespace

namespace {

TEST(EnumDisplayDeviceString, EachDevicesDescriptionInTheSystemsOrder) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"display_adapters", {{{"description", "NVIDIA GeForce GTX 1050"}}, {{"driver", "k"}}}}});
  EXPECT_EQ(EnumDisplayDeviceString(0), u"NVIDIA GeForce GTX 1050");
  EXPECT_EQ(EnumDisplayDeviceString(1), u"");  // a device the system gives no description
  // Past the last device the answer is nullopt, which tells the end of the list apart from a
  // device with no description.
  EXPECT_EQ(EnumDisplayDeviceString(2), std::nullopt);
  root.DescribeMachine({{"display_adapters", false}});
  EXPECT_EQ(EnumDisplayDeviceString(0), std::nullopt);
}

}  // namespace
