/*
 * Finds the block device under a folder through stat and sysfs and turns its sysfs folder into
 * bus, discard and rotation facts. HostDiskFactsOf keys a process-wide map by the file system's
 * device number, so every folder on one file system shares one entry. ReadDeviceFacts resolves
 * /sys/dev/block/MAJ:MIN, climbs from a partition to its disk, and names the bus from the resolved
 * path.
 */
#include "platform/hardware/host_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "platform/core/fork_generation.h"
#include "platform/core/host_facts.h"
#include "platform/core/no_destructor.h"
#include "platform/hardware/drives.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The tests run in this order, so a USB-attached disk whose path also holds "/ata" counts as USB;
// a path matching none of them counts as SCSI.
uint32_t BusFromDevicePath(const std::string& path) {
  if (path.find("/usb") != std::string::npos) return kBusTypeUsb;
  if (path.find("/nvme") != std::string::npos) return kBusTypeNvme;
  if (path.find("/ata") != std::string::npos) return kBusTypeSata;
  if (path.find("/mmc") != std::string::npos) return kBusTypeMmc;
  if (path.find("/virtual/") != std::string::npos) return kBusTypeFileBackedVirtual;
  return kBusTypeScsi;
}

HostDiskFacts ReadDeviceFacts(dev_t device_number) {
  HostDiskFacts facts;
  fs::path link = "/sys/dev/block/" + std::to_string(major(device_number)) + ":" + std::to_string(minor(device_number));
  std::error_code ec;
  fs::path device = fs::canonical(link, ec);
  // An unresolvable link leaves every fact empty.
  if (ec) return facts;
  // A partition's disk is the folder above it.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  facts.bus = BusFromDevicePath(device.string());
  if (auto rotational = ReadHostNumber(device / "queue" / "rotational")) facts.seek_penalty = *rotational != 0;
  if (auto discard = ReadHostNumber(device / "queue" / "discard_max_bytes")) facts.trim = *discard > 0;
  return facts;
}

}  // namespace

HostDiskFacts HostDiskFactsOf(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return HostDiskFacts();
  // A block device's facts stay as they are while the process runs.
  static NoDestructor<PerProcessMap<dev_t, HostDiskFacts>> known;
  return known->Get(st.st_dev, [&] { return ReadDeviceFacts(st.st_dev); });
}

}  // namespace platform
