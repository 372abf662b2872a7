// The machine sequence id: 32 lower-case hexadecimal digits, the same in every process of the
// machine and user while the machine still fits the user's profile.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace base::vezk_guid {

// Computed once among all running processes of this executable; later calls only format it. Safe
// from any thread; never fails.
std::string GetMachineGuid();

// A 16-byte id kept in the executable's shared section `section`: `generate` runs in one process
// among those running the same executable (in this process alone when the section cannot be had),
// the others take its bytes. As 32 lower-case hexadecimal digits.
std::string SharedSectionId(std::string_view section, const std::function<void(std::span<uint8_t>)>& generate);

}  // namespace base::vezk_guid
