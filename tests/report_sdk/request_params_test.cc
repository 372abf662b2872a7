/*
 * Checks two functions. EscapeParamValue percent-encodes =, &, + and |, turns each CR and LF into
 * a space, keeps % and non-ASCII bytes, and stops at the first zero byte. EventTimeFromParams
 * parses the leading digits of the event_time parameter, or else falls back to the wall clock.
 */
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "report_sdk/report/request_params.h"

namespace report_sdk {

namespace {

int64_t WallClockNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(EscapeParamValue, SeparatorsAndLineBreaks) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a=b&c", "a%3Db%26c"},
      {"1+1|2", "1%2B1%7C2"},
      {"two\r\nlines\n", "two  lines "},
      {"50% done", "50% done"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {std::string("cut\0here", 8), "cut"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeParamValue(c.value), c.escaped) << c.value;
}

TEST(EventTimeFromParams, DigitsOfTheParameterElseNow) {
  struct Case {
    const char* value;            // nullptr: no parameter
    std::optional<int64_t> time;  // nothing: now
  };
  // Twenty digits exceed the largest int64, so that value is refused and the clock is used
  // instead.
  const Case cases[] = {
      {"1700000000123", 1700000000123},
      {"  42", 42},
      {"12abc", 12},
      {"-5", -5},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // The unrelated entry makes sure that only the event_time key is read.
    SignetParams params{{"other", "1"}};
    if (c.value) params["event_time"] = c.value;
    // The clock readings bracket the call, so a fallback time must lie between them.
    const int64_t before = WallClockNowMs();
    const int64_t time = EventTimeFromParams(params);
    const int64_t after = WallClockNowMs();
    if (c.time) {
      EXPECT_EQ(time, *c.time) << (c.value ? c.value : "(none)");
    } else {
      EXPECT_GE(time, before) << (c.value ? c.value : "(none)");
      EXPECT_LE(time, after) << (c.value ? c.value : "(none)");
    }
  }
}

}  // namespace report_sdk
