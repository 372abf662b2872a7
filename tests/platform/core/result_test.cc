#include "platform/core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using platform::Result;

TEST(Result, CarriesTheNumberAndOnFailureWhy) {
  struct Case {
    const char* name;
    Result<> result;
    bool ok;
    uint32_t error;
    const char* text;
  };
  const Case cases[] = {
      {"plain success", Result<>(), true, 0, "success"},
      {"success that found the object", Result<>::Success(platform::kErrorAlreadyExists), true, 183, "success (183)"},
      {"failure with nothing to add", Result<>::Failure(platform::kErrorFileNotFound), false, 2, "error 2"},
      {"failure that says why", Result<>::Failure(1016, "open registry.db: database is locked"), false, 1016,
       "error 1016: open registry.db: database is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.ok(), c.ok);
    EXPECT_EQ(c.result.error(), c.error);
    EXPECT_EQ(c.result.Text(), c.text);
    std::ostringstream printed;
    printed << c.result;
    EXPECT_EQ(printed.str(), c.text);
  }
}

TEST(Result, AValueComesWithSuccessAndTheStatusPassesOn) {
  Result<std::unique_ptr<int>> made(std::make_unique<int>(7));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(**made, 7);

  Result<int> found(42, platform::kErrorAlreadyExists);
  int out = 0;
  Result<> status = std::move(found).Into(&out);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.error(), 183u);
  EXPECT_EQ(out, 42);

  Result<int> missing = Result<>::Failure(2, "no such key");
  out = -1;
  status = std::move(missing).Into(&out);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.context(), "no such key");
  EXPECT_EQ(out, -1);  // left alone on failure
}
