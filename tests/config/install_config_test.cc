/*
 * Checks how InstallConfig converts to and from JSON with nlohmann::json, through GConfigToJson
 * and from_json. It covers which keys are written and with which JSON number type, how optional
 * members that hold no value are left out, and whether writing then reading gives back the same
 * record. A table of single-key reads records what each member accepts and the exact library
 * exception text for what it rejects. Further tests show that reading stops at the first bad key,
 * in the reader's own key order, and that a value that is not an object is ignored.
 */
#include "src/config/install_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace config {

using json = nlohmann::json;

namespace {

// Every member away from its default, recommend_id and pkgname present.
InstallConfig FullRecord() {
  InstallConfig c;
  // Each member gets a value other than its default. The largest uint64_t for channel_id, the
  // largest uint32_t for ctrl_code and a negative client_type make the bounds and signedness show
  // in the written form.
  c.channel_id = 18446744073709551615ull;
  c.build_id = 7;
  c.source_trace = "trace";
  c.client_type = -3;
  c.velmora_main_version = "3.0.91.0";
  c.ctrl_code = 4294967295u;
  c.app_type = 2;
  c.app_id = "com.quillon.vmgp.pqrta";
  c.display_name = "\xE5\xBA\x94\xE7\x94\xA8";
  c.auto_start_market = 0;
  c.create_desktop_link = 0;
  c.create_start_menu_link = 2;
  c.auto_authorize = 1;
  c.client_pseudo_protocol = "lumora://install?rid=12";
  c.carousel_image_url = std::vector<std::string>{"http://a/1.png", "http://a/2.png"};
  c.install_mode = 2;
  c.pullup_type = 5;
  c.app_pullup_type = 2;
  c.install_priority = -1;
  c.report_info = json{{"isPipelineParam", 1}};
  c.recommend_id = "r1";
  c.pkgname = "pkg";
  return c;
}

TEST(InstallConfigJson, WrittenFormOfTheDefaults) {
  // nlohmann::json keeps object keys sorted, so the dump has a fixed order. auto_authorize,
  // recommend_id, pkgname and report_info are absent from the defaults.
  EXPECT_EQ(GConfigToJson(InstallConfig()).dump(),
            R"({"app_id":"","app_pullup_type":0,"app_type":0,"auto_start_market":1,"build_id":0,)"
            R"("carousel_image_url":[],"channel_id":2000,"client_pseudo_protocol":"","client_type":-1,)"
            R"("create_desktop_link":1,"create_start_menu_link":1,"ctrl_code":0,"display_name":"",)"
            R"("install_mode":0,"install_priority":0,"pullup_type":1,"source_trace":"",)"
            R"("velmora_main_version":"1.0.0.0"})");
}

TEST(InstallConfigJson, WrittenTypesPerKey) {
  const json out = GConfigToJson(FullRecord());
  // auto_authorize is held but is never written, even when it is set.
  EXPECT_FALSE(out.contains("auto_authorize"));
  // Unsigned members are written as number_unsigned and signed ones as number_integer. JSON
  // equality alone would not tell these apart.
  const std::pair<const char*, json::value_t> types[] = {
      {"channel_id", json::value_t::number_unsigned},
      {"build_id", json::value_t::number_unsigned},
      {"ctrl_code", json::value_t::number_unsigned},
      {"auto_start_market", json::value_t::number_unsigned},
      {"create_desktop_link", json::value_t::number_unsigned},
      {"create_start_menu_link", json::value_t::number_unsigned},
      {"client_type", json::value_t::number_integer},
      {"app_type", json::value_t::number_integer},
      {"install_mode", json::value_t::number_integer},
      {"pullup_type", json::value_t::number_integer},
      {"app_pullup_type", json::value_t::number_integer},
      {"install_priority", json::value_t::number_integer},
      {"source_trace", json::value_t::string},
      {"velmora_main_version", json::value_t::string},
      {"app_id", json::value_t::string},
      {"display_name", json::value_t::string},
      {"client_pseudo_protocol", json::value_t::string},
      {"recommend_id", json::value_t::string},
      {"pkgname", json::value_t::string},
      {"carousel_image_url", json::value_t::array},
      {"report_info", json::value_t::object},
  };
  // With the size equal to the table, no key is written beyond those listed.
  EXPECT_EQ(out.size(), std::size(types));
  for (const auto& [key, type] : types) {
    ASSERT_TRUE(out.contains(key)) << key;
    EXPECT_EQ(out[key].type(), type) << key;
  }
  // The largest uint64_t survives because it is written as unsigned.
  EXPECT_EQ(out["channel_id"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(out["client_type"].get<int>(), -3);
}

TEST(InstallConfigJson, WrittenFormLeavesAbsentMembersOut) {
  InstallConfig c;
  // An optional member with no value is left out, and report_info, recommend_id and pkgname have
  // no value by default.
  c.channel_id.reset();
  c.app_id.reset();
  c.carousel_image_url.reset();
  const json out = GConfigToJson(c);
  for (const char* key : {"channel_id", "app_id", "carousel_image_url", "report_info", "recommend_id", "pkgname"}) {
    EXPECT_FALSE(out.contains(key)) << key;
  }
  // An optional holding a JSON null still counts as present.
  c.report_info = json();  // a present null is written as null
  EXPECT_TRUE(GConfigToJson(c).at("report_info").is_null());
}

TEST(InstallConfigJson, WrittenThenReadGivesTheSameRecord) {
  InstallConfig read;
  from_json(GConfigToJson(FullRecord()), read);
  InstallConfig expected = FullRecord();
  // FullRecord sets auto_authorize to 1, but it is never written, so reading leaves the default,
  // which this test shows to be 0.
  expected.auto_authorize = 0;  // never written
  EXPECT_EQ(read, expected);

  InstallConfig defaults;
  // Reading the defaults back keeps the optionals that had no value empty, instead of filling
  // them.
  from_json(GConfigToJson(InstallConfig()), defaults);
  EXPECT_EQ(defaults, InstallConfig());
  EXPECT_FALSE(defaults.recommend_id.has_value());
  EXPECT_FALSE(defaults.pkgname.has_value());
  EXPECT_FALSE(defaults.report_info.has_value());
}

// Reading one key: what the member holds afterwards (as its written JSON), or the error text.
TEST(InstallConfigJson, ReadTypesPerKey) {
  struct Case {
    const char* key;
    json value;
    // stored is compared in both value and JSON type, so an unsigned member read from a boolean
    // must come back as number_unsigned.
    json stored;        // the member's written form after reading; unused when an error is expected
    const char* error;  // the exception text, or nullptr
  };
  // These are the library's own messages for the type mismatches that more than one case hits.
  const char* kNumberBool = "[json.exception.type_error.302] type must be number, but is boolean";
  const char* kNumberNull = "[json.exception.type_error.302] type must be number, but is null";
  const char* kNumberString = "[json.exception.type_error.302] type must be number, but is string";
  const char* kStringNumber = "[json.exception.type_error.302] type must be string, but is number";
  const char* kStringNull = "[json.exception.type_error.302] type must be string, but is null";
  // Signed members take any number and truncate fractions toward zero, so -2147483648.5 becomes
  // -2147483648. They reject booleans, text and null. The unsigned 32-bit members also take
  // booleans as 0 or 1, and reject -1.0 as an overflow. channel_id turns -1 into the largest
  // uint64_t by C++ conversion, but still rejects booleans. The picture list fails on its first
  // element that is not text.
  const Case cases[] = {
      // Signed members: numbers, floating ones cut toward zero; never booleans.
      {"install_mode", 2, 2, nullptr},
      {"install_mode", 2.9, 2, nullptr},
      {"install_mode", -2.9, -2, nullptr},
      {"install_mode", true, {}, kNumberBool},
      {"install_mode", nullptr, {}, kNumberNull},
      {"install_mode", "2", {}, kNumberString},
      {"install_mode", json::array(), {}, "[json.exception.type_error.302] type must be number, but is array"},
      {"install_mode", 1e10, {}, "[json.exception.out_of_range.406] number overflow converting 10000000000.0"},
      {"install_mode", -2147483648.5, -2147483648ll, nullptr},
      {"client_type", false, {}, kNumberBool},
      {"client_type", -1, -1, nullptr},
      {"app_type", true, {}, kNumberBool},
      {"pullup_type", true, {}, kNumberBool},
      {"app_pullup_type", true, {}, kNumberBool},
      {"install_priority", false, {}, kNumberBool},
      // Unsigned 32-bit switches: numbers and booleans.
      {"auto_start_market", false, 0u, nullptr},
      {"auto_start_market", true, 1u, nullptr},
      {"create_desktop_link", false, 0u, nullptr},
      {"create_start_menu_link", true, 1u, nullptr},
      {"ctrl_code", true, 1u, nullptr},
      {"ctrl_code", 13, 13u, nullptr},
      {"ctrl_code", 4.5, 4u, nullptr},
      {"ctrl_code", -1.0, {}, "[json.exception.out_of_range.406] number overflow converting -1.0"},
      {"ctrl_code", nullptr, {}, kNumberNull},
      // Unsigned 64-bit numbers: any number, never a boolean.
      {"channel_id", 12.9, 12u, nullptr},
      {"channel_id", 1000282146, 1000282146u, nullptr},
      {"channel_id", 18446744073709551615ull, 18446744073709551615ull, nullptr},
      {"channel_id", -1, 18446744073709551615ull, nullptr},  // as C++ converts it
      {"channel_id", 1e30, {}, "[json.exception.out_of_range.406] number overflow converting 1e+30"},
      {"channel_id", true, {}, kNumberBool},
      {"channel_id", "5", {}, kNumberString},
      {"build_id", false, {}, kNumberBool},
      // Texts.
      {"app_id", "com.x", "com.x", nullptr},
      {"app_id", 5, {}, kStringNumber},
      {"app_id", nullptr, {}, kStringNull},
      {"display_name", true, {}, "[json.exception.type_error.302] type must be string, but is boolean"},
      {"source_trace", json::object(), {}, "[json.exception.type_error.302] type must be string, but is object"},
      {"velmora_main_version", "", "", nullptr},
      {"client_pseudo_protocol", nullptr, {}, kStringNull},
      {"recommend_id", "r", "r", nullptr},
      {"recommend_id", 1, {}, kStringNumber},
      {"pkgname", nullptr, {}, kStringNull},
      // The picture list: an array of texts.
      {"carousel_image_url", json::array({"a", "b"}), json::array({"a", "b"}), nullptr},
      {"carousel_image_url", "a", {}, "[json.exception.type_error.302] type must be array, but is string"},
      {"carousel_image_url", nullptr, {}, "[json.exception.type_error.302] type must be array, but is null"},
      {"carousel_image_url", json::array({"a", 1}), {}, kStringNumber},
      // report_info takes any value, null included.
      {"report_info", nullptr, nullptr, nullptr},
      {"report_info", 5, 5, nullptr},
      {"report_info", json{{"isPipelineParam", 1}}, json{{"isPipelineParam", 1}}, nullptr},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.key) + "=" + c.value.dump();
    InstallConfig config;
    try {
      // Each case reads a one-key object into a fresh record, so any other member keeps its
      // default.
      from_json(json{{c.key, c.value}}, config);
      if (c.error) {
        ADD_FAILURE() << label << ": no error";
        continue;
      }
      // The check goes through the written form, because members differ in C++ type and JSON gives
      // one way to compare them all.
      const json written = GConfigToJson(config);
      ASSERT_TRUE(written.contains(c.key)) << label;
      EXPECT_EQ(written[c.key], c.stored) << label;
      EXPECT_EQ(written[c.key].type(), c.stored.type()) << label;
    } catch (const json::exception& e) {
      if (!c.error) {
        ADD_FAILURE() << label << ": " << e.what();
        continue;
      }
      EXPECT_STREQ(e.what(), c.error) << label;
    }
  }
}

TEST(InstallConfigJson, AnErrorStopsReadingAtItsKey) {
  InstallConfig config;
  // The source is an object, so its keys sit in sorted order; the reader's own order decides what
  // is read before the failing install_mode.
  const json source = {{"channel_id", 5}, {"install_mode", true}, {"pullup_type", 3}, {"app_id", "x"}};
  try {
    from_json(source, config);
    FAIL() << "no error";
  } catch (const json::type_error& e) {
    // 302 is the library's type_error id for a value of the wrong JSON type.
    EXPECT_EQ(e.id, 302);
  }
  EXPECT_EQ(config.channel_id, 5u);   // read before the bad key
  // The reader takes app_id before install_mode, even though app_id sorts after it in the source.
  EXPECT_EQ(config.app_id, "x");      // so was app_id, which comes earlier
  EXPECT_EQ(config.install_mode, 0);  // the bad key left its default
  // pullup_type keeps its default of 1, so the exception left the remaining keys unread.
  EXPECT_EQ(config.pullup_type, 1);   // later keys were not read
}

TEST(InstallConfigJson, OnlyAnObjectIsRead) {
  // Arrays, text, null, numbers and booleans are all skipped without an exception, and leave every
  // member at its default.
  for (const json& value : {json::array({1, 2}), json("text"), json(), json(5), json(true)}) {
    InstallConfig config;
    EXPECT_NO_THROW(from_json(value, config)) << value.dump();
    EXPECT_EQ(config, InstallConfig()) << value.dump();
  }
}

TEST(InstallConfigJson, ReadsAChannelBuildsConfiguration) {
  // The source includes keys that InstallConfig does not hold, such as create_service,
  // show_tray_icon and extra_info, which reading ignores.
  const json source = json::parse(R"({"app_id":"com.quillon.vmgp.pqrta","app_type":0,"channel_id":1000282146,
      "install_priority":0,"build_id":0,"display_name":"Lumora","pullup_type":1,"app_pullup_type":0,
      "install_mode":0,"report_info":{"isPipelineParam":1},"create_desktop_link":1,"auto_start_market":1,
      "create_start_menu_link":0,"create_service":1,"client_pseudo_protocol":"","show_tray_icon":1,"ctrl_code":0,
      "extra_info":{"k":"v"},"auto_authorize":3})");
  InstallConfig config;
  from_json(source, config);
  InstallConfig expected;
  expected.app_id = "com.quillon.vmgp.pqrta";
  expected.channel_id = 1000282146;
  expected.display_name = "Lumora";
  expected.report_info = json{{"isPipelineParam", 1}};
  // Only the members whose values differ from the defaults are set here; the source's other values
  // equal the defaults.
  expected.create_start_menu_link = 0;
  EXPECT_EQ(config, expected);  // unknown keys, auto_authorize included, are not held
  // The client-type and main-version defaults stay when the source has no such key.
  EXPECT_EQ(config.client_type, -1);
  EXPECT_EQ(config.velmora_main_version, "1.0.0.0");
}

}  // namespace

}  // namespace config
