// What the machine id is made of: the adapter address, the first answering disk's texts and the
// processor brand. Reading them asks the machine about every adapter and drive, so a process reads
// them once for each description of the machine and serves every id made from it.
#pragma once

#include <string>

#include "probe/disk_id.h"
#include "probe/mac_address.h"

namespace base::vezk_guid {

struct IdSources {
  MacBytes mac{};
  DiskId disk;
  bool disk_available = false;
  std::string brand;
  bool cpu_available = false;
};

// Read afresh from the machine.
IdSources ReadIdSources();

// The same, read once per process for the machine root and the content of its description: a
// changed description, another root or a forked child reads them again.
IdSources MachineIdSources();

}  // namespace base::vezk_guid
