#include "platform/core/host_facts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

// A sysfs tree in small: links relative as the kernel makes them, one absolute as fixtures make them.
TEST(HostFacts, LinkTargetsResolveAgainstTheLinksOwnFolder) {
  testing_support::TempMachineRoot root;
  const fs::path sys = root.dir() / "sys";
  const fs::path card = sys / "devices" / "pci0000:00" / "0000:00:03.0" / "virtio2";
  fs::create_directories(card / "net" / "eth0");
  fs::create_directories(sys / "devices" / "virtual" / "block" / "loop0");
  fs::create_directories(sys / "class" / "net");
  fs::create_directories(sys / "block");
  fs::create_directory_symlink("../../devices/pci0000:00/0000:00:03.0/virtio2/net/eth0", sys / "class" / "net" / "eth0");
  fs::create_directory_symlink("../../../virtio2", card / "net" / "eth0" / "device");
  fs::create_directory_symlink("../devices/virtual/block/loop0", sys / "block" / "loop0");
  fs::create_directory_symlink(card, sys / "block" / "vda");
  fs::create_directory_symlink("../devices/gone", sys / "block" / "gone");

  struct Case {
    fs::path path;
    std::optional<fs::path> want;
  } cases[] = {
      {sys / "class" / "net" / "eth0", card / "net" / "eth0"},
      {sys / "block" / "loop0", sys / "devices" / "virtual" / "block" / "loop0"},
      {sys / "block" / "vda", card},
      {card, card},  // not a link
      {sys / "block" / "missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HostLinkTarget(c.path), c.want) << c.path;
  // A link below a linked folder resolves against where that folder really is.
  const std::optional<fs::path> eth0 = HostLinkTarget(sys / "class" / "net" / "eth0");
  ASSERT_TRUE(eth0.has_value());
  EXPECT_EQ(HostLinkTarget(*eth0 / "device"), card);
  // A dangling link is still a link: its target is named, as the kernel would have it.
  EXPECT_EQ(HostLinkTarget(sys / "block" / "gone"), sys / "devices" / "gone");
}

TEST(HostFacts, TextIsTheFirstLineTrimmed) {
  testing_support::TempMachineRoot root;
  struct Case {
    std::string bytes;
    std::string text;
    std::optional<long long> number;
  } cases[] = {
      {"1\n", "1", 1},
      {"  0x1f \n", "0x1f", 31},
      {"8000000", "8000000", 8000000},
      {"first line\nsecond line\n", "first line", std::nullopt},
      {std::string(5000, 'a') + "\nb\n", std::string(5000, 'a'), std::nullopt},  // beyond one read
      {"\n", "", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path file = root.dir() / ("fact" + std::to_string(n++));
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(ReadHostText(file), c.text) << c.bytes.substr(0, 20);
    EXPECT_EQ(ReadHostNumber(file), c.number) << c.bytes.substr(0, 20);
  }
  EXPECT_EQ(ReadHostText(root.dir() / "missing"), "");
}

TEST(HostFacts, AValueIsTheRestOfTheLineThatStartsWithItsKey) {
  const std::string uevent = "DEVTYPE=wlan\nINTERFACE=wlan0\nIFINDEX=3";
  const std::string udev = "S:disk/by-id/x\nE:ID_MODEL=ST1000DM010\nE:ID_MODEL_ENC=ST1000DM010\\x20\nE:ID_SERIAL=\n";
  struct Case {
    const std::string& text;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {uevent, "DEVTYPE", "wlan"},
      {uevent, "IFINDEX", "3"},  // the last line, without its end
      {uevent, "INDEX", std::nullopt},  // only from the start of a line
      {uevent, "TYPE", std::nullopt},
      {udev, "E:ID_MODEL", "ST1000DM010"},  // not its longer namesake
      {udev, "E:ID_SERIAL", ""},
      {udev, "ID_MODEL", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(HostFactValue(c.text, c.key), c.value) << c.key;
}
