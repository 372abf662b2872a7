// The identity texts of the machine's first answering disk: serial, model and firmware, through
// four device paths tried in turn (SMART, the SCSI miniport, the storage query, SMART opened shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace base::vezk_guid {

// Byte strings: every byte a reader produced counts, zero bytes included.
struct DiskId {
  std::string serial;
  std::string model;
  std::string firmware;
};

// A text of a storage device descriptor at `offset` of `buffer`: read as pairs of hexadecimal
// digits when it is one, else as it stands; with `flip` each adjacent pair of characters swapped
// (an odd last character is lost); then trimmed. Empty for an offset of 0 or less, or outside.
std::string DecodeDiskIdString(const uint8_t* buffer, size_t size, int32_t offset, bool flip);

bool GetDiskIdBySmart(DiskId* id);
bool GetDiskIdByScsi(DiskId* id);
bool GetDiskIdByStorageQuery(DiskId* id);
bool GetDiskIdBySmartShared(DiskId* id);

// The four paths in that order; the first that answers gives the texts.
bool GetDiskId(DiskId* id);

}  // namespace base::vezk_guid
