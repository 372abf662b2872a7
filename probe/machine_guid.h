// The machine sequence id: 32 lower-case hexadecimal digits, the same in every process of the
// machine and user while the machine still fits the user's profile.
#pragma once

#include <string>

namespace base::vezk_guid {

// Computed once among all running processes of this executable; later calls only format it. Safe
// from any thread; never fails.
std::string GetMachineGuid();

}  // namespace base::vezk_guid
