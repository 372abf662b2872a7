// The test support's run of one test in a process of its own (RunTestInChild): the child runs that
// test whatever shard of a sharded run started it, and a child that ran no test fails the caller.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"

namespace {

// The test runner's shard variables, set for the object's life as a sharded run sets them.
class ShardOfARun {
 public:
  ShardOfARun(int total, int index) {
    Set("GTEST_TOTAL_SHARDS", std::to_string(total));
    Set("GTEST_SHARD_INDEX", std::to_string(index));
  }
  ~ShardOfARun() {
    for (const auto& [name, value] : kept_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ShardOfARun(const ShardOfARun&) = delete;
  ShardOfARun& operator=(const ShardOfARun&) = delete;

 private:
  void Set(const std::string& name, const std::string& value) {
    const char* was = std::getenv(name.c_str());
    kept_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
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
