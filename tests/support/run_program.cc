/*
 * Runs a child to its end and gathers its output, then builds on that for programs of the build
 * folder, the admin tool with its root, and this same test program narrowed to one test by a gtest
 * filter. RanInOwnProcess joins the two halves: the parent run starts the current test again with
 * its full name as the mark, and the child, finding that mark in its environment, goes on with the
 * test instead.
 */
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/temp_machine_root.h"

namespace testing_support {
namespace {

constexpr char kChildMark[] = "TESSARO_TEST_CHILD";

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env, ChildStderr stderr_mode, std::chrono::seconds timeout) {
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun run;
  auto child = ChildProcess::Spawn(argv, extra_env, stderr_mode);
  if (!child) {
    // The run keeps pid and exit_code at -1.
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  run.pid = child->pid();
  const int timeout_ms = static_cast<int>(std::chrono::milliseconds(timeout).count());
  const auto started = std::chrono::steady_clock::now();
  const bool ended = child->ReadToEnd(&run.out, stderr_mode == ChildStderr::kCapture ? &run.err : nullptr, timeout_ms);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Wait gets what reading left of the time-out, or 0 when reading did not end: with 60 s and 59.5
  // s spent reading, 500 ms remain; with 61 s spent, max keeps it at 0.
  run.exit_code = child->Wait(ended ? std::max(0, timeout_ms - static_cast<int>(spent.count())) : 0);
  if (run.exit_code == -1) ADD_FAILURE() << program << " did not end in time";
  return run;
}

ProgramRun RunBinProgram(const std::string& name, const std::vector<std::string>& args) {
  return RunProgram(BinPath(name), args);
}

ProgramRun RunMachineTool(const std::filesystem::path& root, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--root", root.string()};
  all.insert(all.end(), args.begin(), args.end());
  return RunBinProgram("tessaro-machine", all);
}

ProgramRun RunTestInChild(const std::string& test, const std::string& mark, const std::vector<std::string>& args,
                          const std::vector<std::string>& extra_env) {
  return RunTestInProgram(std::filesystem::read_symlink("/proc/self/exe"), test, mark, args, extra_env);
}

ProgramRun RunTestInProgram(const std::filesystem::path& program, const std::string& test, const std::string& mark,
                            const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
  std::vector<std::string> all{"--gtest_filter=" + test};
  all.insert(all.end(), args.begin(), args.end());
  // One shard: a sharded run's variables would put the child's only test into shard 0, and a child
  // of any other shard would run nothing and pass.
  std::vector<std::string> env{std::string(kChildMark) + "=" + mark, "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  ProgramRun run = RunProgram(program, all, env, ChildStderr::kMerge);
  // gtest prints this when the filter matched nothing; such a child exits 0 and would otherwise
  // seem to pass.
  if (run.out.find("Running 0 tests from") != std::string::npos) {
    ADD_FAILURE() << "the child ran no test for --gtest_filter=" << test << ":\n" << run.out;
  }
  return run;
}

std::string ChildMark() {
  const char* mark = std::getenv(kChildMark);
  // Unset gives the empty string, which is what the parent run sees.
  return mark ? mark : "";
}

bool RanInOwnProcess() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Only the child started with its own name as the mark runs the body.
  if (ChildMark() == name) return false;
  ProgramRun run = RunTestInChild(name, name);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // The child's summary line decides: a skip there is reported as a skip here, otherwise one
  // passed test is expected.
  if (run.out.find("[  SKIPPED ] 1 test") != std::string::npos) {
    GTEST_MESSAGE_("skipped in its own process", ::testing::TestPartResult::kSkip);
  } else {
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  }
  return true;
}

}  // namespace testing_support
