/*
 * Checks platform::Result, which carries an error number, optional context text and, for
 * Result<T>, a value that exists only on success. A success may still carry a number, as with
 * kErrorAlreadyExists (183). Text and operator<< render the status as "success", "success (N)",
 * "error N" or "error N: context". Into and Transform pass a value on with its status, and the
 * RETURN_IF_FAILED and ASSIGN_OR_RETURN macros return the first failure unchanged from the
 * enclosing function.
 */
#include "platform/core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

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
    // The stream operator prints exactly what Text returns.
    EXPECT_EQ(printed.str(), c.text);
  }
}

TEST(Result, AValueComesWithSuccessAndTheStatusPassesOn) {
  Result<std::unique_ptr<int>> made(std::make_unique<int>(7));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(**made, 7);

  // A value with a success number; Into passes that 183 on with the status while writing 42 to
  // out.
  Result<int> found(42, platform::kErrorAlreadyExists);
  int out = 0;
  Result<> status = std::move(found).Into(&out);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.error(), 183u);
  EXPECT_EQ(out, 42);

  // A failed Result<> converts to Result<int>, keeping its number and context.
  Result<int> missing = Result<>::Failure(2, "no such key");
  out = -1;
  status = std::move(missing).Into(&out);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.context(), "no such key");
  EXPECT_EQ(out, -1);  // left alone on failure

  // Turned into another value, the success keeps its number and the failure its words.
  Result<std::string> named = Result<int>(5, platform::kErrorAlreadyExists).Transform([](int n) {
    return std::to_string(n);
  });
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, "5");
  EXPECT_EQ(named.error(), 183u);
  bool called = false;
  // On failure Transform never calls the function; the new result keeps number and context, as
  // Text shows.
  Result<std::string> failed = Result<int>(Result<>::Failure(2, "gone")).Transform([&](int n) {
    called = true;
    return std::to_string(n);
  });
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.Text(), "error 2: gone");
  EXPECT_FALSE(called);
}

namespace {

// Each step stands for a call of the layer; `calls` counts how often it ran.
struct Steps {
  int calls = 0;
  Result<> Status(Result<> result) {
    ++calls;
    return result;
  }
  Result<std::unique_ptr<int>> Value(Result<> status, int value) {
    ++calls;
    // A failure returns as it came, now as a result holding no value.
    if (!status.ok()) return status;
    // On success the value takes the status's number, so a Success(183) input yields error 183
    // here.
    return {std::make_unique<int>(value), status.error()};
  }
};

// Two steps in a row, as layer code chains them; `reached` tells whether the end was reached.
Result<int> Chain(Steps& steps, Result<> first, Result<> second, bool* reached) {
  // On failure this returns from Chain at once, so the value step never runs and calls stays 1.
  RETURN_IF_FAILED(steps.Status(std::move(first)));
  ASSIGN_OR_RETURN(std::unique_ptr<int> value, steps.Value(std::move(second), 7));
  *reached = true;
  // 7 times 2 gives the 14 the test checks; this builds a fresh plain success.
  return *value * 2;
}

}  // namespace

TEST(Result, HelpersReturnTheFirstFailureAsItCameAndGoOnAfterSuccess) {
  struct Case {
    const char* name;
    Result<> first;
    Result<> second;
    bool ok;
    uint32_t error;
    const char* context;
    int calls;
  };
  const Case cases[] = {
      {"both succeed", Result<>(), Result<>(), true, 0, "", 2},
      {"a success with a number goes on", Result<>::Success(183), Result<>::Success(183), true, 0, "", 2},
      {"the status step fails", Result<>::Failure(5, "open key: denied"), Result<>(), false, 5, "open key: denied", 1},
      {"the value step fails", Result<>(), Result<>::Failure(2, "no such file"), false, 2, "no such file", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Steps steps;
    bool reached = false;
    Result<int> result = Chain(steps, c.first, c.second, &reached);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(reached, c.ok);
    // For the numbered-success case the error is 0: Chain's last return makes a new plain success,
    // so numbers from earlier steps are dropped.
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.context(), c.context);
    EXPECT_EQ(steps.calls, c.calls);  // each step's call runs once, however the helper expands
    if (c.ok) {
      EXPECT_EQ(*result, 14);
    }
  }
}

TEST(Result, HelpersTakeANamedResultAndAssignToAnExistingVariable) {
  auto run = [](Result<int> found, int* out) -> Result<> {
    RETURN_IF_FAILED(found);  // a named result stays usable after a success
    // Assigns to an existing lvalue rather than declaring a variable.
    ASSIGN_OR_RETURN(*out, std::move(found));
    // Even the ok path reports 183, which the caller checks.
    return Result<>::Success(platform::kErrorAlreadyExists);
  };
  int out = -1;
  EXPECT_EQ(run(Result<int>(9), &out).error(), platform::kErrorAlreadyExists);
  EXPECT_EQ(out, 9);
  out = -1;
  Result<> failed = run(Result<>::Failure(87, "bad size"), &out);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.Text(), "error 87: bad size");
  EXPECT_EQ(out, -1);
}
