// The machine sequence-id generator: an adapter address, the first answering disk's texts and (for
// an older generator's profile) the processor brand, hashed with MD5 and kept per user in a profile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "probe/guid_profile.h"
#include "probe/mac_address.h"

namespace base::vezk_guid {

// The MD5 digest of `text` as 32 lower-case hexadecimal digits; the digest bytes into `digest` when given.
std::string Md5Hex(std::string_view text, GuidBytes* digest = nullptr);

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;

  // Computes the 16 id bytes into `id`: the profile's id while it still fits the machine, else a
  // new one, which the profile then keeps. Never fails.
  void Generate(std::span<uint8_t> id) { GenerateWithProfile(id, kMachineIdProfileFolder); }

  // 12 lower-case hexadecimal digits, no separators.
  static std::string MacToHex(const MacBytes& mac);
  // ATA identify words `first` to `last`: each word's characters in order (the data keeps each
  // pair swapped), trailing blanks dropped; zero bytes stay.
  static std::string DiskWordsToString(const uint8_t* identify, int first, int last);

 protected:
  // The same steps with the profile kept under "<application data>\Quillon\<profile_folder>", so
  // that another id made the same way lives apart from this one.
  static void GenerateWithProfile(std::span<uint8_t> id, platform::WStringView profile_folder);
};

}  // namespace base::vezk_guid
