// The test support's run of one test in a process of its own (RunTestInChild): the child runs that
// test whatever shard of a sharded run started it, and a child that ran no test fails the caller.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/scoped_env.h"

namespace {

// The test runner's shard variables, set for the object's life as a sharded run sets them.
struct ShardOfARun {
  ShardOfARun(int total, int index)
      : total_shards("GTEST_TOTAL_SHARDS", std::to_string(total)),
        shard_index("GTEST_SHARD_INDEX", std::to_string(index)) {}

  testing_support::ScopedEnv total_shards;
  testing_support::ScopedEnv shard_index;
};

TEST(ChildTestRun, RunsItsTestInEveryShardOfASplitRun) {
  if (testing_support::ChildMark() == "in-a-shard") return;
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE("shard " + std::to_string(index) + " of 3");
    const ShardOfARun shard(3, index);
    const testing_support::ProgramRun run =
        testing_support::RunTestInChild("ChildTestRun.RunsItsTestInEveryShardOfASplitRun", "in-a-shard");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  }
}

TEST(ChildTestRun, AChildThatRanNoTestFailsTheCaller) {
  EXPECT_NONFATAL_FAILURE(testing_support::RunTestInChild("ChildTestRun.NoSuchTest", "no-such-test"),
                          "the child ran no test for --gtest_filter=ChildTestRun.NoSuchTest");
}

}  // namespace
