/*
 * Tests OemCounter, which ORs one bit per known channel into the OemCounter QWORD under the
 * product's HKLM key. A counter acts on its first Mark only, even when that channel is unknown,
 * and a failed write goes unreported. The fixture marks the machine elevated so the write can
 * succeed, and ReadCounter reads the raw type and bytes back.
 */
#include "src/store/oem_counter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "common/product_places.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

namespace store {

namespace {

using platform::Hive;
using testing_support::LittleEndian;
using testing_support::PutRaw;

struct Stored {
  uint32_t type = 0;
  testing_support::Bytes data;
  bool operator==(const Stored&) const = default;
};

// GetRaw's nonzero result means no value was read, giving nullopt.
std::optional<Stored> ReadCounter() {
  Stored stored;
  if (testing_support::GetRaw(Hive::kLocalMachine, common::GetProductRegKey(), u"OemCounter", &stored.type,
                              &stored.data)) {
    return std::nullopt;
  }
  return stored;
}

// A QWORD as its 8 little-endian bytes.
Stored Qword(uint64_t value) { return {platform::kRegQword, LittleEndian(value, 8)}; }

class OemCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    root_.DescribeMachine({{"elevated", true}});
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(OemCounterTest, TheFirstMarkOrsItsChannelBitIntoTheRegistryValue) {
  struct Case {
    const char* channel;
    std::optional<Stored> before;
    std::optional<Stored> after;
  };
  // Bits by channel: zqv 1, ogh 2, huya 4, kxgame 8, e.g. kxgame turns 0xF0 into 0xF8. Names match
  // case-sensitively, so ZQV leaves 6 unchanged, and an unknown channel writes nothing.
  const std::vector<Case> cases = {
      {"zqv", std::nullopt, Qword(1)},
      {"zqv", Qword(6), Qword(7)},
      {"zqv", Qword(1), Qword(1)},
      {"ogh", Qword(1), Qword(3)},
      {"huya", Qword(0), Qword(4)},
      {"kxgame", Qword(0xF0), Qword(0xF8)},
      {"kxgame", Qword(0xFFFFFFFFFFFFFFFF), Qword(0xFFFFFFFFFFFFFFFF)},
      // A value of another type reads as 0 and is replaced by the channel's bit.
      {"ogh", Stored{platform::kRegDword, LittleEndian(5, 4)}, Qword(2)},
      {"ZQV", Qword(6), Qword(6)},
      {"unknown", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts with the product key deleted, so only its own before value is present.
    base::reg::DeleteKeyTree(Hive::kLocalMachine, common::GetProductRegKey());
    if (c.before) {
      ASSERT_EQ(PutRaw(Hive::kLocalMachine, common::GetProductRegKey(), u"OemCounter", c.before->type, c.before->data),
                0u);
    }
    OemCounter counter;
    counter.Mark(c.channel);
    EXPECT_EQ(ReadCounter(), c.after) << c.channel;
  }
}

TEST_F(OemCounterTest, OnlyTheFirstCallOfARunCountsWhateverItsName) {
  OemCounter counter;
  counter.Mark("zqv");
  counter.Mark("ogh");
  EXPECT_EQ(ReadCounter(), Qword(1));

  // The first Mark on this counter names an unknown channel, which uses up its one call, so huya
  // adds no bit.
  OemCounter unknown_first;
  unknown_first.Mark("partner");
  unknown_first.Mark("huya");
  EXPECT_EQ(ReadCounter(), Qword(1));

  EXPECT_EQ(&OemCounter::Instance(), &OemCounter::Instance());
}

TEST_F(OemCounterTest, AFailedWriteGoesUnnoticed) {
  // Not elevated, the HKLM write fails and Mark gives no sign of it.
  root_.DescribeMachine({{"elevated", false}});
  OemCounter counter;
  counter.Mark("zqv");
  EXPECT_FALSE(ReadCounter().has_value());
}

}  // namespace

}  // namespace store
