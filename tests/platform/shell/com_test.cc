/*
 * Checks the per-thread apartment count that Initialize and Uninitialize keep, and the
 * process-wide once-only rule of InitializeSecurity. Each test runs on its own std::thread, so its
 * apartment starts at kNone and nothing is left on the test runner's thread.
 */
#include "platform/shell/com.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform::com;

TEST(ComApartments, CountPerThreadAndRefuseTheOtherModel) {
  std::thread([] {
    EXPECT_EQ(CurrentApartment(), Apartment::kNone);
    EXPECT_EQ(Initialize(Apartment::kSingleThreaded), kOk);
    EXPECT_EQ(Initialize(Apartment::kSingleThreaded), kFalse);
    // A second model on a thread that is already initialised is refused without adding to the
    // count, so only two Uninitialize calls are owed below.
    EXPECT_EQ(Initialize(Apartment::kMultithreaded), kChangedMode);  // counts nothing
    std::thread([] { EXPECT_EQ(Initialize(Apartment::kMultithreaded), kOk); }).join();  // per thread
    Uninitialize();
    EXPECT_EQ(CurrentApartment(), Apartment::kSingleThreaded);
    Uninitialize();
    EXPECT_EQ(CurrentApartment(), Apartment::kNone);
    Uninitialize();  // one too many does nothing
    EXPECT_EQ(Initialize(Apartment::kMultithreaded), kOk);
    Uninitialize();
  }).join();
}

TEST(ComApartments, AnUninitialiseAfterTheChangedModeLeavesTheApartment) {
  // A caller that answers a failed initialisation with an uninitialisation spends the count of the
  // initialisation before it.
  std::thread([] {
    ASSERT_EQ(Initialize(Apartment::kSingleThreaded), kOk);
    ASSERT_EQ(Initialize(Apartment::kMultithreaded), kChangedMode);
    Uninitialize();
    EXPECT_EQ(CurrentApartment(), Apartment::kNone);
  }).join();
}

TEST(ComSecurity, OncePerProcessFromInsideAnApartment) {
  // The security flag outlives the threads, so it is cleared before and after. Otherwise a
  // security call made earlier in the process would turn the first kOk here into kTooLate, and
  // this test's call would do the same to later tests.
  ResetSecurityForTesting();
  std::thread([] {
    EXPECT_EQ(InitializeSecurity(), kNotInitialized);
    ASSERT_EQ(Initialize(Apartment::kMultithreaded), kOk);
    EXPECT_EQ(InitializeSecurity(), kOk);
    EXPECT_EQ(InitializeSecurity(), kTooLate);
    Uninitialize();
  }).join();
  std::thread([] {
    ASSERT_EQ(Initialize(Apartment::kMultithreaded), kOk);
    EXPECT_EQ(InitializeSecurity(), kTooLate);  // process-wide, not per thread
    Uninitialize();
  }).join();
  ResetSecurityForTesting();
}
