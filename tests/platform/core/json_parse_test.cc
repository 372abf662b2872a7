/*
 * Checks that ParseJsonText reports every failure through an error kind, a message and a discarded
 * value, and counts nesting in a pass over the text that comes before any value is built. Within
 * the limit the result must match what nlohmann::json alone makes of the same text. The template
 * parameter picks the value type, so an ordered_json keeps its keys in written order.
 */
#include "platform/core/json_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <nlohmann/json.hpp>

using namespace platform;

namespace {

// Gives depth levels of nesting: Nested(3) is "[[[]]]", so Nested(kJsonDepthLimit) sits exactly at
// the limit.
std::string Nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

}  // namespace

TEST(ParseJsonText, RefusesNestingBeyondTheLimitBeforeBuildingAValue) {
  struct Case {
    const char* name;
    std::string text;
    JsonParseError error;
  } cases[] = {
      {"arrays at the limit", Nested(kJsonDepthLimit), JsonParseError::kNone},
      {"arrays past the limit", Nested(kJsonDepthLimit + 1), JsonParseError::kTooDeep},
      // Deep enough to overflow the stack of any copy or dump of the value.
      {"200,000 arrays", Nested(200000), JsonParseError::kTooDeep},
      {"unbalanced", std::string(100000, '['), JsonParseError::kTooDeep},
      {"objects and arrays mixed", [] {
         std::string text;
         // Each round opens two levels, an object and an array, so limit/2+1 rounds make limit+2
         // levels; with the 256 of the message below, 129 rounds give 258.
         for (size_t i = 0; i <= kJsonDepthLimit / 2; ++i) text += "{\"a\":[";
         for (size_t i = 0; i <= kJsonDepthLimit / 2; ++i) text += "]}";
         return text;
       }(),
       JsonParseError::kTooDeep},
      // Brackets inside strings, escaped quotes among them, are text, not nesting.
      {"brackets in a string", "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]",
       JsonParseError::kNone},
      {"syntax", "{\"a\":", JsonParseError::kSyntax},
      {"not UTF-8", "[\"\xff\"]", JsonParseError::kSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedJson<nlohmann::json> parsed = ParseJsonText(c.text);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.ok(), c.error == JsonParseError::kNone);
    if (parsed.ok()) {
      EXPECT_FALSE(parsed.value.is_discarded());
      // Comparing dumps against the library's own parse shows the depth check changes nothing for
      // text it lets through.
      EXPECT_EQ(parsed.value.dump(), nlohmann::json::parse(c.text).dump());
    } else {
      // Every refusal, syntax or depth alike, leaves the discarded kind and a non-empty reason.
      EXPECT_TRUE(parsed.value.is_discarded());
      EXPECT_FALSE(parsed.message.empty());
    }
  }
  EXPECT_EQ(ParseJsonText(Nested(kJsonDepthLimit + 1)).message, "nesting deeper than 256 levels");
}

TEST(ParseJsonText, KeepsTheOrderOfAnOrderedValue) {
  ParsedJson<nlohmann::ordered_json> parsed = ParseJsonText<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value.dump(), R"({"b":1,"a":2})");
}
