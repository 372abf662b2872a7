/*
 * Drives DecideGuidProfile through a table of stored profiles set against the current check values
 * and the sources that could be read. For each case it checks whether the stored id is reused,
 * whether the processor brand is to be included and, when reused, the id's bytes as GuidText
 * prints them. The cases pin down several rules. One of address and disk may differ, but not both.
 * A changed processor blocks reuse. Letters compare without case. A profile whose last field is 0
 * follows its own rules when the disk is unreadable.
 */
#include "probe/guid_profile.h"

#include <gtest/gtest.h>

namespace probe {

using namespace base::vezk_guid;

namespace {

constexpr char kStoredId[] = "00112233445566778899aabbccddeeff";

// Builds a profile in field order: id text, then the address, disk and processor check values,
// then the number that is 1 for the current profiles and 0 for the older ones in the table.
StoredProfile Profile(std::string id, std::string mac, std::string disk, std::string cpu, uint32_t config5) {
  return {std::move(id), std::move(mac), std::move(disk), std::move(cpu), config5};
}

}  // namespace

TEST(DecideGuidProfile, ReuseRules) {
  // Current values with every source readable; the no_disk and no_cpu sets pair an empty check
  // value with its source marked unreadable.
  const CheckValues now{"mac1", "disk1", "cpu1"};
  const SourceAvailability all{true, true, true};
  const SourceAvailability no_disk{true, false, true};
  const SourceAvailability no_cpu{true, true, false};
  const CheckValues now_no_disk{"mac1", "", "cpu1"};
  const CheckValues now_no_cpu{"mac1", "disk1", ""};
  struct Case {
    const char* what;
    StoredProfile stored;
    CheckValues checks;
    SourceAvailability available;
    bool reuse;
    bool include_cpu;
    // Most cases keep the stored id, so it is the default and is compared only when reuse is
    // expected.
    const char* reused_id = kStoredId;
  };
  // An empty stored disk against a readable disk now blocks reuse, while a disk that became
  // unreadable does not. An id must be exactly 32 digits, and an upper-case id comes back
  // lower-case. In the signed case "0g" scans as 00 and "-1" as ff.
  const Case cases[] = {
      {"all unchanged", Profile(kStoredId, "mac1", "disk1", "cpu1", 1), now, all, true, false},
      {"address changed, disk unchanged", Profile(kStoredId, "mac0", "disk1", "cpu1", 1), now, all, true, false},
      {"disk changed, address unchanged", Profile(kStoredId, "mac1", "disk0", "cpu1", 1), now, all, true, false},
      {"address and disk changed", Profile(kStoredId, "mac0", "disk0", "cpu1", 1), now, all, false, false},
      {"processor changed", Profile(kStoredId, "mac1", "disk1", "cpu0", 1), now, all, false, false},
      {"upper-case check values", Profile(kStoredId, "MAC1", "DISK0", "CPU1", 1), now, all, true, false},
      {"upper-case id", Profile("00112233445566778899AABBCCDDEEFF", "mac1", "disk1", "cpu1", 1), now, all, true, false},
      {"a disk became readable", Profile(kStoredId, "mac1", "", "cpu1", 1), now, all, false, false},
      {"a disk became unreadable", Profile(kStoredId, "mac1", "disk1", "cpu1", 1), now_no_disk, no_disk, true, false},
      {"no disk then or now: the empty disk checks match", Profile(kStoredId, "mac0", "", "cpu1", 1), now_no_disk,
       no_disk, true, false},
      {"id one digit short", Profile("0011223344556677889900aabbccdde", "mac1", "disk1", "cpu1", 1), now, all, false,
       false},
      {"id one digit long", Profile(std::string(kStoredId) + "f", "mac1", "disk1", "cpu1", 1), now, all, false, false},
      // Each pair is scanned as a hexadecimal number; one that does not scan repeats the byte before.
      {"last pair not hexadecimal", Profile("00112233445566778899aabbccddeezz", "mac1", "disk1", "cpu1", 1), now, all,
       true, false, "00112233445566778899aabbccddeeee"},
      {"first pair not hexadecimal", Profile("zz112233445566778899aabbccddeeff", "mac1", "disk1", "cpu1", 1), now, all,
       true, false, "00112233445566778899aabbccddeeff"},
      {"a pair with one digit, a signed pair", Profile("0g1122334455667788-1aabbccddeeff", "mac1", "disk1", "cpu1", 1),
       now, all, true, false, "001122334455667788ffaabbccddeeff"},
      {"no profile at all", Profile("", "", "", "", 0), now, all, false, false},
      {"older profile, no disk, brand readable: include the brand", Profile(kStoredId, "mac1", "", "", 0), now_no_disk,
       no_disk, false, true},
      {"older profile but every source readable: usual rules", Profile(kStoredId, "mac1", "", "", 0), now, all, false,
       false},
      {"older profile, brand unreadable: usual rules (a disk it lacks)", Profile(kStoredId, "mac1", "", "", 0),
       now_no_cpu, no_cpu, false, false},
      {"older profile, neither brand nor disk readable: reused", Profile(kStoredId, "mac1", "", "", 0),
       CheckValues{"mac1", "", ""}, SourceAvailability{true, false, false}, true, false},
      {"older profile with the brand recorded, no disk", Profile(kStoredId, "mac1", "", "cpu1", 0),
       CheckValues{"mac1", "", "cpu1"}, SourceAvailability{true, false, true}, false, true},
      {"older profile with address and disk recorded: usual rules", Profile(kStoredId, "mac1", "disk1", "cpu1", 0),
       now_no_disk, no_disk, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileDecision decision = DecideGuidProfile(c.stored, c.checks, c.available);
    EXPECT_EQ(decision.reuse, c.reuse);
    EXPECT_EQ(decision.include_cpu, c.include_cpu);
    // Only a reused id has an expected value in the table.
    if (c.reuse) {
      EXPECT_EQ(GuidText(decision.id), c.reused_id);
    }
  }
}

}  // namespace probe
