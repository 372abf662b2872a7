/*
 * Builds the identity answers of the machine's physical disks from a list of DiskIdentity records.
 * MachineDisks gives that list: from machine.json "disks" through Described, or, when that value
 * is not an array, from a host block-device scan that ReadHostDisks sorts and numbers. Each public
 * query finds its disk through FindAnswering, by number and by the name of the path asked. It then
 * encodes the disk: IdentifyOf packs the texts into IDENTIFY words, and DescriptorOf appends them
 * after a fixed descriptor part.
 */
#include "platform/hardware/disk_ids.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "platform/core/fork_generation.h"
#include "platform/core/host_facts.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_json.h"
#include "platform/core/no_destructor.h"
#include "platform/core/small_file.h"

namespace platform {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

// Every text is appended after these bytes, so the first text present always has offset 40.
constexpr size_t kDescriptorFixedSize = 40;

// ATA and SATA disks answer all four identity paths, and any other bus only the storage query; a
// described disk without "bus" counts as "sata".
std::vector<std::string> DefaultAnswers(const std::string& bus) {
  if (bus == "ata" || bus == "sata") return {"smart", "scsi", "storage_query", "smart_shared"};
  return {"storage_query"};
}

// `index` is the entry's place in the list, counting entries that are not objects, so in [7,
// {...}] the object gets number 1 unless it gives "number". An "answers" array replaces the bus
// defaults entirely and drops non-text items, so [] leaves a disk that answers no path.
DiskIdentity Described(const json& entry, size_t index) {
  DiskIdentity disk;
  disk.number = JsonUint(entry, "number", static_cast<uint32_t>(index));
  disk.serial = JsonText(entry, "serial", "");
  disk.model = JsonText(entry, "model", "");
  disk.firmware = JsonText(entry, "firmware", "");
  disk.vendor = JsonText(entry, "vendor", "");
  disk.bus = JsonText(entry, "bus", "sata");
  disk.scsi_target = JsonUint(entry, "scsi_target", 0);
  disk.answers = DefaultAnswers(disk.bus);
  if (auto it = entry.find("answers"); it != entry.end() && it->is_array()) {
    disk.answers.clear();
    for (const json& a : *it) {
      if (a.is_string()) disk.answers.push_back(a.get<std::string>());
    }
  }
  return disk;
}

// Returns the first disk in list order that has both this number and `path`; a disk with the
// number but not the path does not end the search. The list is a temporary, so the match can be
// moved out.
std::optional<DiskIdentity> FindAnswering(uint32_t number, const char* path) {
  for (DiskIdentity& disk : MachineDisks()) {
    if (disk.number == number &&
        std::find(disk.answers.begin(), disk.answers.end(), path) != disk.answers.end()) {
      return std::move(disk);
    }
  }
  return std::nullopt;
}

// A text into its identify words, blank-padded to the field, two characters per word, high byte
// first; a disk without the text leaves its words zero.
void PutIdentifyText(AtaIdentifyData* data, int first_word, int last_word, const std::string& text) {
  if (text.empty()) return;
  // Two bytes per word: words 10-19 hold 20 characters, longer texts are cut and shorter ones
  // blank-padded.
  size_t length = static_cast<size_t>(last_word - first_word + 1) * 2;
  std::string field = text.substr(0, length);
  field.resize(length, ' ');
  // Words are little-endian, so each pair's first character lands in the upper byte at at+1: "AB"
  // in word 10 gives byte 20 = 'B' and byte 21 = 'A'.
  for (size_t i = 0; i < length; i += 2) {
    size_t at = static_cast<size_t>(first_word) * 2 + i;
    (*data)[at] = static_cast<uint8_t>(field[i + 1]);
    (*data)[at + 1] = static_cast<uint8_t>(field[i]);
  }
}

AtaIdentifyData IdentifyOf(const DiskIdentity& disk) {
  AtaIdentifyData data{};
  PutIdentifyText(&data, 10, 19, disk.serial);
  PutIdentifyText(&data, 23, 26, disk.firmware);
  PutIdentifyText(&data, 27, 46, disk.model);
  return data;
}

void PutDword(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Each offset field gets the vector's size just before its text is appended, and a zero follows
// each text. Example: vendor "ATA" and model "X" alone give VendorIdOffset 40, ProductIdOffset 44,
// the other offsets 0, and a size of 46.
std::vector<uint8_t> DescriptorOf(const DiskIdentity& disk) {
  std::vector<uint8_t> bytes(kDescriptorFixedSize, 0);
  auto put_text = [&](size_t field, const std::string& text) {
    if (text.empty()) return;
    PutDword(&bytes, field, static_cast<uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  put_text(kDescriptorVendorIdOffset, disk.vendor);
  put_text(kDescriptorProductIdOffset, disk.model);
  put_text(kDescriptorProductRevisionOffset, disk.firmware);
  put_text(kDescriptorSerialNumberOffset, disk.serial);
  PutDword(&bytes, 0, static_cast<uint32_t>(kDescriptorFixedSize));  // Version: the structure's size
  PutDword(&bytes, 4, static_cast<uint32_t>(bytes.size()));          // Size, texts included
  return bytes;
}

// "sda" < "sdb" < "sdaa"; "nvme2n1" < "nvme10n1".
bool NaturalLess(const std::string& a, const std::string& b) {
  // Digit runs compare as numbers: a shorter run is smaller and equal lengths compare as text, so
  // "nvme2n1" stops at "2" against "10" and is the lesser. Once one name runs out, the one with
  // less left over is smaller.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
      while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
      std::string na = a.substr(i, i2 - i), nb = b.substr(j, j2 - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = i2;
      j = j2;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// The unit serial number VPD page: a 4-byte header whose last byte is the length.
std::string VpdSerial(const fs::path& file) {
  const std::string page = ReadSmallFile(file).value_or(std::string());
  if (page.size() < 4) return {};
  // The length byte is capped at what the file holds: a header claiming 20 bytes over a 10-byte
  // file gives the 6 bytes after it.
  size_t length = std::min(static_cast<size_t>(static_cast<uint8_t>(page[3])), page.size() - 4);
  std::string serial = page.substr(4, length);
  size_t first = serial.find_first_not_of(' ');
  // Strips leading blanks and trailing blanks or zero bytes; a page of only blanks gives an empty
  // serial.
  size_t last = serial.find_last_not_of(" \0", std::string::npos, 2);
  return first == std::string::npos ? std::string() : serial.substr(first, last - first + 1);
}

// The first candidate that is not empty; the later ones are not read once one answers.
std::string FirstOf(std::initializer_list<std::function<std::string()>> candidates) {
  for (const auto& candidate : candidates) {
    std::string text = candidate();
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

std::vector<DiskIdentity> ReadHostDisks(const fs::path& block_dir, const fs::path& udev_dir) {
  std::vector<std::pair<std::string, std::string>> found;  // name, where the device lives
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(block_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("sr") || name.starts_with("fd")) continue;
    std::optional<fs::path> real = HostLinkTarget(entry.path());
    if (!real || real->string().find("/devices/virtual/") != std::string::npos) continue;
    found.emplace_back(name, real->string());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return NaturalLess(a.first, b.first); });
  std::vector<DiskIdentity> disks;
  for (const auto& [name, real] : found) {
    fs::path dir = block_dir / name;
    // The udev file is named "b" followed by the contents of the device's dev file.
    const fs::path udev_file = udev_dir / ("b" + ReadHostText(dir / "dev"));
    std::optional<std::string> udev_data;  // read once, when the sysfs files leave a text out
    // Every udev candidate of this disk shares one read of that file, made by whichever candidate
    // runs first, and looks up "E:" plus the key.
    auto udev = [&](const char* key) {
      return [&, key] {
        if (!udev_data) udev_data = ReadSmallFile(udev_file).value_or(std::string());
        return HostFactValue(*udev_data, std::string("E:") + key).value_or(std::string());
      };
    };
    auto host_text = [](fs::path path) { return [path = std::move(path)] { return ReadHostText(path); }; };
    DiskIdentity disk;
    disk.number = static_cast<uint32_t>(disks.size());
    disk.serial = FirstOf({host_text(dir / "device" / "serial"), host_text(dir / "serial"), udev("ID_SERIAL_SHORT"),
                           [&] { return VpdSerial(dir / "device" / "vpd_pg80"); }});
    disk.model = FirstOf({host_text(dir / "device" / "model"), udev("ID_MODEL")});
    disk.firmware =
        FirstOf({host_text(dir / "device" / "firmware_rev"), host_text(dir / "device" / "rev"), udev("ID_REVISION")});
    disk.vendor = ReadHostText(dir / "device" / "vendor");
    // The bus comes from the name first, then from a /usb link target; the rest are "sata" when
    // the vendor file reads "ATA", else "scsi".
    if (name.starts_with("nvme")) {
      disk.bus = "nvme";
    } else if (name.starts_with("vd")) {
      disk.bus = "virtio";
    } else if (real.find("/usb") != std::string::npos) {
      disk.bus = "usb";
    } else {
      disk.bus = disk.vendor == "ATA" ? "sata" : "scsi";
    }
    disk.answers = {"storage_query"};
    disks.push_back(std::move(disk));
  }
  return disks;
}

// Any "disks" array, even an empty one, replaces the host scan. The host list sits in a static
// that is never destroyed and is filled through PerProcessValue::Get.
std::vector<DiskIdentity> MachineDisks() {
  const json described = MachineValue("disks");
  if (!described.is_array()) {
    static NoDestructor<PerProcessValue<std::vector<DiskIdentity>>> host;
    return host->Get([] { return ReadHostDisks("/sys/block", "/run/udev/data"); });
  }
  std::vector<DiskIdentity> disks;
  for (size_t i = 0; i < described.size(); ++i) {
    if (described[i].is_object()) disks.push_back(Described(described[i], i));
  }
  return disks;
}

std::optional<AtaIdentifyData> SmartIdentify(uint32_t drive, bool shared_open) {
  auto disk = FindAnswering(drive, shared_open ? "smart_shared" : "smart");
  if (!disk) return std::nullopt;
  return IdentifyOf(*disk);
}

// The port is matched as the disk number, and the disk answers only at its own scsi_target, 0 by
// default.
std::optional<AtaIdentifyData> ScsiMiniportIdentify(uint32_t port, uint32_t target) {
  auto disk = FindAnswering(port, "scsi");
  if (!disk || disk->scsi_target != target) return std::nullopt;
  return IdentifyOf(*disk);
}

std::optional<std::vector<uint8_t>> QueryStorageDeviceDescriptor(uint32_t drive) {
  auto disk = FindAnswering(drive, "storage_query");
  if (!disk) return std::nullopt;
  return DescriptorOf(*disk);
}

}  // namespace platform
