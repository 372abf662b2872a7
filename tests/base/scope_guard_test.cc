/*
 * Tests base::ScopeGuard, which runs its action when the guard is destroyed: once on normal exit
 * and once during exception unwinding. It must release the captured state, keep an action's
 * exception inside, and accept an empty std::function.
 */
#include "base/scope_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace base {

namespace {

TEST(ScopeGuard, RunsOnceWhenItsBlockEndsNormallyOrByAnException) {
  int runs = 0;
  {
    base::ScopeGuard guard([&] { ++runs; });
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);

  runs = 0;
  // The guard's destructor runs during unwinding, before EXPECT_THROW catches the error, so runs
  // is already 1.
  EXPECT_THROW(
      {
        base::ScopeGuard guard([&] { ++runs; });
        throw std::runtime_error("install failed");
      },
      std::runtime_error);
  EXPECT_EQ(runs, 1);
}

TEST(ScopeGuard, ReleasesItsActionAndKeepsAThrowingActionInside) {
  auto token = std::make_shared<int>(0);
  {
    base::ScopeGuard guard([token] { throw std::runtime_error("mutex already gone"); });
    // The guard holds the lambda, and so a second copy of token.
    EXPECT_EQ(token.use_count(), 2);
  }  // would terminate the process if the action's exception left the guard
  // Destroying the guard released its action, leaving only the local token.
  EXPECT_EQ(token.use_count(), 1);
  {
    // A guard built from an empty std::function must end its block quietly.
    base::ScopeGuard empty{std::function<void()>()};
  }
}

}  // namespace

}  // namespace base
