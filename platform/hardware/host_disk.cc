#include "platform/hardware/host_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "platform/hardware/drives.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

std::optional<long long> ReadNumber(const fs::path& file) {
  std::ifstream in(file);
  long long value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

uint32_t BusFromDevicePath(const std::string& path) {
  if (path.find("/usb") != std::string::npos) return kBusTypeUsb;
  if (path.find("/nvme") != std::string::npos) return kBusTypeNvme;
  if (path.find("/ata") != std::string::npos) return kBusTypeSata;
  if (path.find("/mmc") != std::string::npos) return kBusTypeMmc;
  if (path.find("/virtual/") != std::string::npos) return kBusTypeFileBackedVirtual;
  return kBusTypeScsi;
}

}  // namespace

HostDiskFacts HostDiskFactsOf(const fs::path& folder) {
  HostDiskFacts facts;
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return facts;
  fs::path link = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  std::error_code ec;
  fs::path device = fs::canonical(link, ec);
  if (ec) return facts;
  // A partition's disk is the folder above it.
  if (fs::exists(device / "partition", ec)) device = device.parent_path();
  facts.bus = BusFromDevicePath(device.string());
  if (auto rotational = ReadNumber(device / "queue" / "rotational")) facts.seek_penalty = *rotational != 0;
  if (auto discard = ReadNumber(device / "queue" / "discard_max_bytes")) facts.trim = *discard > 0;
  return facts;
}

}  // namespace platform
