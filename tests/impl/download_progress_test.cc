// The download stage's progress arithmetic, the run's highest figure and the limit on how often it
// is published.
#include "src/impl/download_progress.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/fake_clock.h"

namespace impl {

namespace {

using namespace std::chrono_literals;

TEST(ShownPercent, TheStallBonusIsAddedOnlyUpTo98) {
  const struct {
    double bonus, percent, shown;
  } cases[] = {{0, 0, 0}, {3, 90, 93}, {3, 95, 98}, {3, 97, 97}, {6, 50, 56}, {1, 100, 100}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ShownPercent(c.bonus, c.percent), c.shown) << c.bonus << "+" << c.percent;
}

TEST(ComputeOverallProgress, CountsFinishedPackagesAndTheCurrentShare) {
  const struct {
    double percent;
    uint64_t size, finished, total, bytes;
    double fraction;
  } cases[] = {
      {50, 300, 100, 400, 250, 0.625},  // the second of two packages, half done
      {0, 100, 0, 400, 0, 0},
      {100, 300, 100, 400, 400, 1},
      {33.3, 10, 0, 10, 3, 0.333},      // bytes cut toward zero, the fraction not
      {100, 0, 0, 0, 0, 1},             // a run of no bytes is done
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const OverallProgress progress = ComputeOverallProgress(c.percent, c.size, c.finished, c.total);
    EXPECT_EQ(progress.bytes, c.bytes);
    EXPECT_NEAR(progress.fraction, c.fraction, 1e-9);
    EXPECT_FALSE(std::isnan(progress.fraction));
  }
}

TEST(HighestProgress, AFigureBelowOneRaisedBeforeGivesTheHigherOne) {
  HighestProgress highest;
  const struct {
    uint64_t bytes;
    double fraction;
    uint64_t shown_bytes;
    double shown_fraction;
  } figures[] = {
      {100, 0.1, 100, 0.1},
      {414, 0.414, 414, 0.414},
      {373, 0.373, 414, 0.414},  // an attempt resumed from an index written seconds before
      {0, 0, 414, 0.414},        // a slice's data dropped, or a package given up
      {415, 0.415, 415, 0.415},
      {1000, 1, 1000, 1},
  };
  for (const auto& f : figures) {
    SCOPED_TRACE(f.bytes);
    const OverallProgress shown = highest.Raise({.bytes = f.bytes, .fraction = f.fraction});
    EXPECT_EQ(shown.bytes, f.shown_bytes);
    EXPECT_DOUBLE_EQ(shown.fraction, f.shown_fraction);
  }
}

TEST(TakeProgressPublishTurn, AtMostOneFigureEvery500Milliseconds) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  TakeProgressPublishTurn();
  clock.Advance(500ms);
  ASSERT_TRUE(TakeProgressPublishTurn());
  // Calls 100 ms apart for three seconds: one of every five gets through.
  int published = 0;
  for (int i = 0; i < 30; ++i) {
    clock.Advance(100ms);
    if (TakeProgressPublishTurn()) ++published;
  }
  EXPECT_EQ(published, 6);
  EXPECT_FALSE(TakeProgressPublishTurn()) << "a second call at the same moment";
  // A wall clock set back does not silence the figures until it catches up.
  base::FakeClock earlier(clock.Now() - std::chrono::hours(1));
  base::ScopedClockOverride use_earlier(earlier);
  EXPECT_TRUE(TakeProgressPublishTurn());
}

}  // namespace

}  // namespace impl
