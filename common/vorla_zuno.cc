#include "common/vorla_zuno.h"

#include "base/log.h"
#include "probe/machine_guid.h"

namespace vorla_zuno {

std::string VorlaZuno::GetZuno32() { return base::vezk_guid::GetMachineGuid(); }

// The identity library is not part of this build yet: it gives no id.
std::string VorlaZuno::GetZuno40() {
  TLOG("identity library not available, no id");
  return std::string();
}

}  // namespace vorla_zuno
