/*
 * Checks privilege lookup and switching against the token a described machine gives. An elevated
 * token lets the debug privilege be turned on and off; a standard one refuses debug but allows
 * shutdown.
 */
#include "platform/process/privileges.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;

TEST(Privileges, AdjustingFollowsWhatTheTokenHolds) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  // Lookup ignores case: the all-lowercase name is found.
  EXPECT_TRUE(LookupPrivilege(u"sedebugprivilege"));
  EXPECT_FALSE(LookupPrivilege(u"SeMadeUpPrivilege"));

  EXPECT_EQ(AdjustTokenPrivilege(u"SeDebugPrivilege", true), 0u);
  EXPECT_TRUE(IsPrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_EQ(AdjustTokenPrivilege(u"SeDebugPrivilege", false), 0u);
  EXPECT_FALSE(IsPrivilegeEnabled(u"SeDebugPrivilege"));
  // An unknown name fails with its own error, even on a token that holds everything else.
  EXPECT_EQ(AdjustTokenPrivilege(u"SeMadeUpPrivilege", true), kErrorNoSuchPrivilege);

  // A standard user's token lacks the debug privilege but holds the shutdown privilege.
  root.DescribeMachine({{"elevated", false}});
  EXPECT_EQ(AdjustTokenPrivilege(u"SeDebugPrivilege", true), kErrorNotAllAssigned);
  EXPECT_FALSE(IsPrivilegeEnabled(u"SeDebugPrivilege"));
  EXPECT_EQ(AdjustTokenPrivilege(u"SeShutdownPrivilege", true), 0u);
  EXPECT_TRUE(IsPrivilegeEnabled(u"SeShutdownPrivilege"));
  EXPECT_EQ(AdjustTokenPrivilege(u"SeShutdownPrivilege", false), 0u);
}
