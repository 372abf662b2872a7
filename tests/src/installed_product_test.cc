/*
 * Tests the installed-product queries against machine roots seeded through SeedStore, and the
 * config helpers NeedInstallApp and IsSourceTracePczqvSdk. The queries keep their first answer, as
 * AnswersDescribeTheMachineAsFirstSeen shows. So the fixture sets the multi-instance product name
 * and clears kept answers at construction and destruction, and the table test clears them again
 * before each case. Seeding always happens after a reset and before the first query.
 */
#include "src/installed_product.h"

#include <gtest/gtest.h>

#include "base/product_env.h"
#include "tests/src/product_seed.h"
#include "tests/support/temp_machine_root.h"

using testing_support::SeedStore;
using testing_support::Seed;
using testing_support::StoreSeed;

namespace installer {

namespace {

// One GConfig shared by every config test; a function-local static built on first use, so each
// test overwrites the install_config fields it reads before asserting.
config::GConfig& Config() {
  static config::GConfig config({u"installer.exe"});
  return config;
}

class InstalledProduct : public ::testing::Test {
 protected:
  // Names the product the multi-instance helper works under, then drops answers an earlier test
  // may have kept so this test's seed is what gets read.
  InstalledProduct() {
    base::MultiInst::Instance().Init(u"Tessaro");
    ResetInstalledProductForTesting();
  }
  ~InstalledProduct() override { ResetInstalledProductForTesting(); }
  // Machine root for the test's lifetime; tests that seed without making their own root write
  // under this one.
  testing_support::TempMachineRoot root_;
};

TEST_F(InstalledProduct, AnswersOnSeededMachines) {
  struct Case {
    const char* name;
    StoreSeed seed;
    bool installed, fully, partial;
  } cases[] = {
      {"nothing", Seed(u"", u""), false, false, false},
      {"no main version, files present", Seed(u"", u"3.0.90.0"), false, false, false},
      {"main version 1.0.0.0", Seed(u"1.0.0.0", u"3.0.90.0"), false, false, false},
      {"version without files", Seed(u"3.0.90.0", u"3.0.90.0", false), false, false, false},
      {"no application version", Seed(u"3.0.90.0", u""), false, false, false},
      {"3.0.90.0 without ui library", Seed(u"3.0.90.0", u"3.0.90.0"), true, false, true},
      {"3.0.86.9, brand 10", Seed(u"3.0.86.9", u"3.0.86.9", true, false, 10), true, false, true},
      {"3.0.86.9, brand 0", Seed(u"3.0.86.9", u"3.0.86.9", true, false, 0), true, true, false},
      {"3.0.86.9, no brand", Seed(u"3.0.86.9", u"3.0.86.9"), true, true, false},
      {"3.0.87.0 exactly", Seed(u"3.0.87.0", u"3.0.87.0"), true, false, true},
      {"ui library, brand 10", Seed(u"3.0.90.0", u"3.0.90.0", true, true, 10), true, true, false},
      {"ui library, old version", Seed(u"2.0.0.0", u"2.0.0.0", true, true), true, true, false},
  };
  for (const Case& c : cases) {
    // A fresh root and a reset per case, so neither the previous case's files nor its kept answers
    // decide this one.
    testing_support::TempMachineRoot root;
    ResetInstalledProductForTesting();
    SeedStore(c.seed);
    EXPECT_EQ(IsZqvInstalled(), c.installed) << c.name;
    EXPECT_EQ(IsZqvFullyInstalled(), c.fully) << c.name;
    EXPECT_EQ(IsZqvPartial(), c.partial) << c.name;
  }
}

// BrandCode is written as a string, where SeedStore writes a QWORD; the answer matches the
// no-brand case, so a value of another type counts as absent.
TEST_F(InstalledProduct, BrandCodeOfAnotherTypeReadsAsAbsent) {
  SeedStore(Seed(u"3.0.86.9", u"3.0.86.9"));
  ASSERT_TRUE(
      base::reg::SetString(base::reg::Hive::kCurrentUser, testing_support::kApplicationKey, u"BrandCode", u"10"));
  EXPECT_TRUE(IsZqvFullyInstalled());
}

// A pending registration mark makes a store that is otherwise fully installed read as not
// installed at all.
TEST_F(InstalledProduct, AStoreWhoseRegistrationWasLeftUnfinishedIsNotInstalled) {
  SeedStore(Seed(u"3.0.90.0", u"3.0.90.0", true, true));
  ASSERT_TRUE(base::MultiInst::Instance().SetRegistrationPending(true));
  EXPECT_FALSE(IsZqvInstalled());
  EXPECT_FALSE(IsZqvFullyInstalled());
  EXPECT_FALSE(IsZqvPartial());

  // The reset is needed because the false answers above were kept; only then does clearing the
  // mark show through.
  ResetInstalledProductForTesting();
  ASSERT_TRUE(base::MultiInst::Instance().SetRegistrationPending(false));
  EXPECT_TRUE(IsZqvFullyInstalled());
  EXPECT_TRUE(base::MultiInst::Instance().SetRegistrationPending(false)) << "clearing an absent mark succeeds";
}

// The first query runs on an empty root and its false answer is kept, so seeding afterwards
// changes none of the four answers.
TEST_F(InstalledProduct, AnswersDescribeTheMachineAsFirstSeen) {
  EXPECT_FALSE(IsZqvInstalled());
  SeedStore(Seed(u"3.0.90.0", u"3.0.90.0", true, true));
  EXPECT_FALSE(IsZqvInstalled());
  EXPECT_FALSE(IsZqvFullyInstalled());  // computed now, from the kept installed answer
  EXPECT_FALSE(IsZqvPartial());
  EXPECT_FALSE(CheckZqvFullyInstalled());  // also built on the kept installed answer
}

TEST_F(InstalledProduct, NeedInstallAppWantsAnAppOutsideTheSdkPrefix) {
  struct Case {
    std::optional<std::string> app_id;
    std::optional<int32_t> app_pullup_type;
    // Needed when the app id is present, non-empty and does not start with the exact lower-case
    // prefix "com.pczqvsdk.install.", and the pull-up type is not 2 (absent, 0 and 1 all qualify).
    // The prefix without its dot, or in upper case, still needs an install.
    bool need;
  } cases[] = {
      {"com.game.one", 0, true},
      {"com.game.one", std::nullopt, true},
      {"com.game.one", 1, true},
      {"com.game.one", 2, false},
      {"", 0, false},
      {std::nullopt, 0, false},
      {"com.pczqvsdk.install.tool", 0, false},
      {"com.pczqvsdk.install.", 0, false},
      {"com.pczqvsdk.install", 0, true},
      {"COM.PCZQVSDK.INSTALL.tool", 0, true},
  };
  for (const Case& c : cases) {
    // Both fields are set for every case because Config() is shared and would otherwise keep the
    // previous case's values.
    Config().install_config.app_id = c.app_id;
    Config().install_config.app_pullup_type = c.app_pullup_type;
    EXPECT_EQ(NeedInstallApp(Config()), c.need) << c.app_id.value_or("<absent>");
  }
}

TEST_F(InstalledProduct, SourceTraceOfTheSdkIsExactText) {
  struct Case {
    std::string trace;
    bool sdk;
  } cases[] = {{"PczqvSdk", true}, {"pczqvsdk", false}, {"PczqvSdk ", false}, {"", false}, {"Pczqv", false}};
  for (const Case& c : cases) {
    Config().install_config.source_trace = c.trace;
    EXPECT_EQ(IsSourceTracePczqvSdk(Config()), c.sdk) << c.trace;
  }
  // With no source trace set the helper reads the optional unchecked, so callers must set it
  // first.
  Config().install_config.source_trace.reset();
  EXPECT_THROW(IsSourceTracePczqvSdk(Config()), std::bad_optional_access);
}

}  // namespace

}  // namespace installer
