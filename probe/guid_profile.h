// The per-user profile that keeps the machine id across runs: an INI text file of six CR LF lines
// under the user's roaming application data, with the id and a check value of each source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/wide_text.h"

namespace base::vezk_guid {

using GuidBytes = std::array<uint8_t, 16>;

// The id as text: two lower-case hexadecimal digits per byte.
std::string GuidText(const GuidBytes& id);

// OpenGuidProfile codes.
constexpr uint32_t kProfileCreated = 0;
constexpr uint32_t kProfilePathNotFound = 3;
constexpr uint32_t kProfileExisted = 80;
constexpr uint32_t kProfileCannotOpen = 1631;

// MD5 check values of the sources (32 lower-case hex digits), empty for a source not available.
struct CheckValues {
  std::string mac;
  std::string disk;
  std::string cpu;
};

struct SourceAvailability {
  bool mac = true;  // the address always has a value, if only the placeholder
  bool disk = false;
  bool cpu = false;
};

// What a profile holds; missing keys are empty (config5 0).
struct StoredProfile {
  std::string config1;
  std::string config2;
  std::string config3;
  std::string config4;
  uint32_t config5 = 0;
};

struct ProfileDecision {
  bool reuse = false;        // the stored id stands
  bool include_cpu = false;  // a new id takes the processor brand too (an older generator's profile)
  GuidBytes id{};            // the stored id, when reused
};

// The machine sequence id's profile folder under "<roaming application data>\Quillon".
inline constexpr char16_t kMachineIdProfileFolder[] = u"RadaDovuzi";

// "<roaming application data>\Quillon\<profile_folder>\GlobalMgr.db": the profile's Windows path
// when it exists (code 80) or was just created empty (code 0); none with code 3 when the folders
// cannot be had, 1631 when the file cannot be opened or created.
std::optional<platform::WString> OpenGuidProfile(uint32_t* code,
                                                 platform::WStringView profile_folder = kMachineIdProfileFolder);

StoredProfile LoadGuidProfile(platform::WStringView path);

// The profile rules: the stored id is reused while the processor is unchanged, the address or the
// disk is unchanged, and no source became readable that the profile did not record; an older
// generator's profile makes the new id include the processor brand.
ProfileDecision DecideGuidProfile(const StoredProfile& stored, const CheckValues& checks,
                                  const SourceAvailability& available);

// Replaces the profile whole with the id and the check values.
bool WriteGuidProfile(platform::WStringView path, const GuidBytes& id, const CheckValues& checks);

}  // namespace base::vezk_guid
