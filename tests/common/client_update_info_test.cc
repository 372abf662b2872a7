/*
 * Tests the JSON mapping of data::ClientUpdateInfo and its components through nlohmann::json's
 * get<> and the conversion back, and also data::ToCompactText. Reading takes version, components
 * and an optional exp_id, passes over unknown keys and cuts floating numbers toward zero. Missing
 * keys, wrong types and out-of-range numbers are reported as the library's own exceptions. Writing
 * gives compact, key-sorted text that reads back to an equal value.
 */
#include "common/data/client_update_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/data/json_text.h"

namespace common {

namespace {

using json = nlohmann::json;

// Sample answer from the service. "ignored" is a key the reader passes over. The second component
// has a floating size and type and a non-ASCII name.
const char* const kAnswer = R"({
  "version": "3.0.91.0", "exp_id": "exp-7", "ignored": true,
  "components": [
    {"size": 1048576, "type": 1, "name": "Application", "url": "https://h/a.7z", "md5": "AB12", "version": "3.0.91.0"},
    {"size": 5.9, "type": 3.2, "name": "镜像", "url": "https://h/i.7z", "md5": "CD34", "version": "12.1"}
  ]})";

TEST(ClientUpdateInfoJson, ReadsEveryFieldInServiceOrder) {
  const auto info = json::parse(kAnswer).get<data::ClientUpdateInfo>();
  EXPECT_EQ(info.version, "3.0.91.0");
  EXPECT_EQ(info.exp_id, "exp-7");
  ASSERT_EQ(info.components.size(), 2u);
  // 5.9 becomes 5 and 3.2 becomes 3.
  EXPECT_EQ(info.components[0], (data::Component{1048576, 1, "Application", "https://h/a.7z", "AB12", "3.0.91.0"}));
  EXPECT_EQ(info.components[1], (data::Component{5, 3, "镜像", "https://h/i.7z", "CD34", "12.1"}))
      << "floating numbers are cut toward zero";
}

TEST(ClientUpdateInfoJson, WithoutExpIdTheFieldStaysEmptyAndIsNotWritten) {
  json text = json::parse(kAnswer);
  text.erase("exp_id");
  const auto info = text.get<data::ClientUpdateInfo>();
  // exp_id is an optional: an absent key leaves it empty rather than an empty string, and writing
  // then leaves the key out altogether.
  EXPECT_FALSE(info.exp_id.has_value());
  EXPECT_FALSE(json(info).contains("exp_id"));
}

TEST(ClientUpdateInfoJson, RefusesMissingKeysAndWrongTypesWithTheLibraryErrors) {
  struct Case {
    const char* what;
    std::function<void(json&)> edit;
    int id;                // the library's error id
    const char* message;  // the end of its text
  };
  // Returns a reference, so each edit lands on the second component of the json being read.
  auto component = [](json& j) -> json& { return j["components"][1]; };
  // A present null exp_id is refused, not taken as absent. Size must fit a signed 64-bit count:
  // -1, 2^63 and 2^64-1 fail, while the largest signed value passes in the round-trip test below.
  // Type must fit 32 bits, so 3e9 fails.
  const std::vector<Case> cases = {
      {"no version", [](json& j) { j.erase("version"); }, 403, "key 'version' not found"},
      {"numeric version", [](json& j) { j["version"] = 3; }, 302, "type must be string, but is number"},
      {"null exp_id", [](json& j) { j["exp_id"] = nullptr; }, 302, "type must be string, but is null"},
      {"no components", [](json& j) { j.erase("components"); }, 403, "key 'components' not found"},
      {"object components", [](json& j) { j["components"] = json::object(); }, 302,
       "type must be array, but is object"},
      {"component without md5", [&](json& j) { component(j).erase("md5"); }, 403, "key 'md5' not found"},
      {"component without size", [&](json& j) { component(j).erase("size"); }, 403, "key 'size' not found"},
      {"text size", [&](json& j) { component(j)["size"] = "5"; }, 302, "type must be number, but is string"},
      {"boolean type", [&](json& j) { component(j)["type"] = true; }, 302, "type must be number, but is boolean"},
      {"numeric url", [&](json& j) { component(j)["url"] = 1; }, 302, "type must be string, but is number"},
      {"size beyond 64 bits", [&](json& j) { component(j)["size"] = 1e20; }, 406, "number overflow converting 1e+20"},
      // Sizes no file can have: a count of bytes taken as signed would read them as "no size".
      {"negative size", [&](json& j) { component(j)["size"] = -1; }, 406, "number overflow converting -1"},
      {"size 2^64-1", [&](json& j) { component(j)["size"] = UINT64_MAX; }, 406,
       "number overflow converting 18446744073709551615"},
      {"size 2^63", [&](json& j) { component(j)["size"] = uint64_t{1} << 63; }, 406,
       "number overflow converting 9223372036854775808"},
      {"floating size 2^63", [&](json& j) { component(j)["size"] = 9223372036854775808.0; }, 406,
       "number overflow converting 9.223372036854776e+18"},
      {"type beyond 32 bits", [&](json& j) { component(j)["type"] = 3e9; }, 406,
       "number overflow converting 3000000000.0"},
  };
  // Each case parses a fresh copy, so the edits never pile up.
  for (const auto& c : cases) {
    json text = json::parse(kAnswer);
    c.edit(text);
    try {
      text.get<data::ClientUpdateInfo>();
      // Reached only when get<> returned; ADD_FAILURE records the failure and lets the remaining
      // cases run.
      ADD_FAILURE() << c.what << ": read without error";
    } catch (const json::exception& e) {
      EXPECT_EQ(e.id, c.id) << c.what << ": " << e.what();
      // The library's what() text starts with its own bracketed prefix, so only the ending is
      // matched.
      EXPECT_TRUE(std::string(e.what()).ends_with(c.message)) << c.what << ": " << e.what();
    }
  }
}

TEST(ClientUpdateInfoJson, WritesSortedCompactTextWithUtf8KeptAndReadsItBack) {
  const auto info = json::parse(kAnswer).get<data::ClientUpdateInfo>();
  // Keys come out sorted (components, exp_id, version, and md5 to version inside each component),
  // with no spaces and the UTF-8 name kept as raw bytes.
  const std::string text = data::ToCompactText(json(info));
  EXPECT_EQ(text,
            R"({"components":[{"md5":"AB12","name":"Application","size":1048576,"type":1,"url":"https://h/a.7z",)"
            R"("version":"3.0.91.0"},{"md5":"CD34","name":"镜像","size":5,"type":3,"url":"https://h/i.7z",)"
            R"("version":"12.1"}],"exp_id":"exp-7","version":"3.0.91.0"})");
  EXPECT_EQ(json::parse(text).get<data::ClientUpdateInfo>(), info);
}

TEST(ClientUpdateInfoJson, LargestSizeAndNegativeTypeSurviveTheRoundTrip) {
  // kMostPackageSize is written as 9223372036854775807, the largest signed 64-bit value, and a
  // negative type also reads back unchanged.
  data::ClientUpdateInfo info{"1", std::nullopt, {{data::kMostPackageSize, -1, "n", "u", "m", "v"}}};
  const std::string text = data::ToCompactText(json(info));
  EXPECT_NE(text.find("\"size\":9223372036854775807"), std::string::npos) << text;
  EXPECT_EQ(json::parse(text).get<data::ClientUpdateInfo>(), info);
}

TEST(CompactText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The stray 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD, instead of making the write fail.
  EXPECT_EQ(data::ToCompactText(json{{"name", "a\xFF" "b"}}), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace

}  // namespace common
