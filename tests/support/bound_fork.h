// Children that end with the process that started them, however it ends (a test killed at its
// time-out included): the kernel kills them when it goes, so no stand-in outlives its test.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testing_support {

// Forks a child that gets SIGKILL once this process has ended. The child runs `in_child`, which
// must not return (it execs or exits). The child's id, or -1 when the fork failed.
pid_t ForkBoundToThisProcess(const std::function<void()>& in_child);

}  // namespace testing_support
