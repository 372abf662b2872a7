/*
 * Checks the kind readers, which give a value only when the JSON is already of that kind and in
 * range, and the member getters, which fall back to a given default when the key is missing, the
 * member is of another kind, or its number does not fit. A non-object has no members, so
 * JsonMember gives nullptr and every getter gives its fallback.
 */
#include "platform/core/json_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <nlohmann/json.hpp>

using namespace platform;
using nlohmann::json;

namespace {

// A number never changes kind or wraps on the way in: what does not fit is no value.
TEST(JsonKindReaders, NumbersOnlyOfTheirKindAndRange) {
  constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    json value;
    std::optional<int32_t> as_int32;
    std::optional<uint64_t> as_uint64;
  } cases[] = {
      {"zero", json::parse("0"), 0, 0},
      {"int32 range ends", json::parse("2147483647"), kMax32, 2147483647u},
      {"negative", json::parse("-2147483648"), kMin32, std::nullopt},
      {"one past int32", json::parse("2147483648"), std::nullopt, 2147483648u},
      {"one below int32", json::parse("-2147483649"), std::nullopt, std::nullopt},
      // Read as signed, this one would be -1.
      {"uint64 max", json::parse("18446744073709551615"), std::nullopt, kMax64},
      {"a signed non-negative built in code", json(int64_t{7}), 7, 7u},
      {"fraction", json::parse("1.5"), std::nullopt, std::nullopt},
      {"whole float", json::parse("3.0"), std::nullopt, std::nullopt},
      {"numeric text", json("12"), std::nullopt, std::nullopt},
      {"boolean", json(true), std::nullopt, std::nullopt},
      {"null", json(nullptr), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Each value goes through both readers, so each row fixes both: 2147483648 fits only the
    // unsigned reader, -2147483648 only the signed one, and a float or text fits neither, even
    // when whole or numeric.
    EXPECT_EQ(JsonAsInt32(c.value), c.as_int32) << c.name;
    EXPECT_EQ(JsonAsUint64(c.value), c.as_uint64) << c.name;
  }
}

TEST(JsonKindReaders, TextAndBooleansAreNotConverted) {
  EXPECT_EQ(JsonAsText(json("a")), "a");
  EXPECT_EQ(JsonAsText(json(1)), std::nullopt);
  EXPECT_EQ(JsonAsText(json(nullptr)), std::nullopt);
  EXPECT_EQ(JsonAsBool(json(false)), false);
  EXPECT_EQ(JsonAsBool(json(0)), std::nullopt);
  EXPECT_EQ(JsonAsBool(json("true")), std::nullopt);
}

TEST(JsonDescribedValues, MissingOrWrongMembersGiveTheFallback) {
  const json object = json::parse(R"({"text": "x", "big": 4294967296, "neg": -1, "huge": 18446744073709551615,
                                      "u32": 4294967295, "flag": true, "null": null})");
  EXPECT_EQ(JsonText(object, "text", "f"), "x");
  EXPECT_EQ(JsonText(object, "flag", "f"), "f");
  EXPECT_EQ(JsonText(object, "absent", "f"), "f");
  EXPECT_EQ(JsonUint(object, "u32", 9), 4294967295u);
  // 4294967295 is the largest number JsonUint gives back here; 4294967296, one more, falls to the
  // fallback just as -1 does.
  EXPECT_EQ(JsonUint(object, "big", 9), 9u);
  EXPECT_EQ(JsonUint(object, "neg", 9), 9u);
  EXPECT_EQ(JsonInt(object, "neg", 9), -1);
  // 18446744073709551615 does not fit the signed reader, so the fallback comes back rather than a
  // wrapped value.
  EXPECT_EQ(JsonInt(object, "huge", 9), 9);
  EXPECT_EQ(JsonInt(object, "null", 9), 9);
  EXPECT_TRUE(JsonBool(object, "flag", false));
  EXPECT_FALSE(JsonBool(object, "text", false));
  // Not an object at all: every key is missing.
  for (const json& other : {json::array({1}), json("text"), json(nullptr)}) {
    // An array, a string or null each answer every key with nullptr.
    EXPECT_EQ(JsonMember(other, "text"), nullptr) << other.dump();
    EXPECT_EQ(JsonInt(other, "text", 5), 5) << other.dump();
  }
  // A member present as null is still found: only what the pointer leads to is null, while the
  // getters still give their fallback for it.
  ASSERT_NE(JsonMember(object, "null"), nullptr);
  EXPECT_TRUE(JsonMember(object, "null")->is_null());
}

}  // namespace
