/*
 * Builds the machine sequence id by hashing the adapter address, disk texts and processor brand
 * with MD5. A per-user profile keeps the id. GenerateWithProfile hashes each source into check
 * values and lets DecideGuidProfile judge whether the stored id still fits. If it does not, the
 * concatenated texts are hashed into a new id, which is written back.
 */
#include "probe/seq_id_generator.h"

#include <algorithm>

#include "base/md5.h"
#include "platform/core/machine_root.h"
#include "probe/id_sources.h"

namespace base::vezk_guid {

std::string Md5Hex(std::string_view text, GuidBytes* digest) {
  Md5Context context;
  MD5Update(&context, text.data(), static_cast<uint32_t>(text.size()));
  GuidBytes bytes;
  MD5Final(bytes.data(), &context);
  if (digest) *digest = bytes;
  return GuidText(bytes);
}

std::string CSeqIDGenerator::MacToHex(const MacBytes& mac) {
  GuidBytes padded{};
  std::copy(mac.begin(), mac.end(), padded.begin());
  // The bytes are zero-padded so GuidText can render them, then cut to two digits per byte: 6
  // bytes give 12 digits.
  return GuidText(padded).substr(0, 2 * mac.size());
}

std::string CSeqIDGenerator::DiskWordsToString(const uint8_t* identify, int first, int last) {
  std::string text;
  for (int word = first; word <= last; ++word) {
    // Each word stores its bytes swapped: bytes 'e','S' at offsets 0 and 1 give "Se".
    text += static_cast<char>(identify[2 * word + 1]);
    text += static_cast<char>(identify[2 * word]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void CSeqIDGenerator::GenerateWithProfile(std::span<uint8_t> id, platform::WStringView profile_folder) {
  // One id from one description of the machine: its sources and its profile's folders.
  platform::MachineDescriptionHold hold;
  const IdSources sources = MachineIdSources();
  const MacBytes& mac = sources.mac;
  const DiskId& disk = sources.disk;
  const std::string& brand = sources.brand;
  SourceAvailability available;
  available.disk = sources.disk_available;
  available.cpu = sources.cpu_available;

  std::string mac_text = MacToHex(mac);
  std::string disk_text = disk.serial + disk.model + disk.firmware;
  CheckValues checks;
  checks.mac = Md5Hex(mac_text);
  // An unavailable source leaves its check value empty.
  if (available.disk) checks.disk = Md5Hex(disk_text);
  if (available.cpu) checks.cpu = Md5Hex(brand);

  uint32_t code = 0;
  std::optional<platform::WString> profile = OpenGuidProfile(&code, profile_folder);
  ProfileDecision decision;
  // Only a profile that already existed is consulted; a freshly created one goes straight to a new
  // id.
  if (profile && code == kProfileExisted) {
    decision = DecideGuidProfile(LoadGuidProfile(*profile), checks, available);
    if (decision.reuse) {
      std::copy_n(decision.id.begin(), std::min(id.size(), decision.id.size()), id.begin());
      return;
    }
  }
  std::string id_text = mac_text;
  if (available.disk) id_text += disk_text;
  // The brand joins only when include_cpu is set. Without an existing profile, the decision's
  // default value settles this.
  if (decision.include_cpu) id_text += brand;
  GuidBytes digest;
  Md5Hex(id_text, &digest);
  std::copy_n(digest.begin(), std::min(id.size(), digest.size()), id.begin());
  // The new id is returned even when no profile could be opened; it just is not kept.
  if (profile) WriteGuidProfile(*profile, digest, checks);
}

}  // namespace base::vezk_guid
