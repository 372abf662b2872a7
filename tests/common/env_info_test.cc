/*
 * Checks that data::EnvInfo converts to JSON with nlohmann::json, first for a default-built record
 * and then for one whose members sit at the edges of their types. The expected dump lists keys
 * alphabetically because nlohmann::json's default object type is an ordered map, not because of
 * member order in the struct. The second test pins down the JSON number kind of each member, the
 * string escaping, and that the record copies and compares by value.
 */
#include "common/data/env_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <nlohmann/json.hpp>

namespace common {

using json = nlohmann::json;

namespace {

TEST(EnvInfoJson, DefaultRecordWritesEveryMemberWithItsDefault) {
  // The expected text fixes every default: the -1 in client_type, the -2 in vt_state and
  // hyperv_state, the 1 in is_support_hyperv, and zero or empty for the rest. Changing any default
  // in the struct fails this comparison.
  EXPECT_EQ(json(data::EnvInfo()).dump(),
            R"({"architecture":"","architecture_machine":"","client_type":-1,"cpu_core_number":0,"cpu_model":"",)"
            R"("cpu_vendor":"","graphics_model":"","graphics_vendor":"","guid":"","hyperv_state":-2,)"
            R"("image_version":"","is_auto_pre_download":0,"is_open_market":0,"is_support_hyperv":1,"locale":"",)"
            R"("login_openid":"","login_type":"","main_version":"","max_disk_size":0,"media_channel":"",)"
            R"("oem_type":0,"physical_memory":0,"region":"","system_version":"","udex_version":"",)"
            R"("velmora_version":"","vorla":"","vt_state":-2,"zqv_install_time":0,"zqv_open_time":0})");
}

TEST(EnvInfoJson, MembersKeepTheirTypesAndRange) {
  data::EnvInfo info;
  info.client_type = INT_MIN;
  info.cpu_core_number = INT_MAX;
  info.is_support_hyperv = 0;
  // 18446744073709551615 is the largest uint64_t and 9223372036854775808 is one past INT64_MAX.
  // Both come back intact in the get<uint64_t> checks below only if these members are written as
  // unsigned JSON numbers.
  info.max_disk_size = 18446744073709551615ull;
  info.zqv_install_time = 9223372036854775808ull;
  info.region = "CN";
  info.cpu_model = "Intel(R) Core(TM) \"i7\"";
  const json value = info;
  // There are 30 keys in all: the 9 signed keys, the 3 unsigned keys and the 18 strings that the
  // three checks below count add up to this total.
  ASSERT_EQ(value.size(), 30u);

  const char* signed_keys[] = {"client_type",  "oem_type",     "cpu_core_number", "physical_memory", "is_auto_pre_download",
                               "is_open_market", "vt_state", "hyperv_state", "is_support_hyperv"};
  for (const char* key : signed_keys) EXPECT_TRUE(value.at(key).is_number_integer() && !value.at(key).is_number_unsigned()) << key;
  const char* unsigned_keys[] = {"max_disk_size", "zqv_install_time", "zqv_open_time"};
  for (const char* key : unsigned_keys) EXPECT_TRUE(value.at(key).is_number_unsigned()) << key;
  size_t texts = 0;
  for (const auto& [key, member] : value.items()) texts += member.is_string() ? 1 : 0;
  EXPECT_EQ(texts, 18u);

  EXPECT_EQ(value.at("client_type").get<int64_t>(), INT_MIN);
  EXPECT_EQ(value.at("cpu_core_number").get<int64_t>(), INT_MAX);
  EXPECT_EQ(value.at("is_support_hyperv"), 0);
  EXPECT_EQ(value.at("max_disk_size").get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(value.at("zqv_install_time").get<uint64_t>(), 9223372036854775808ull);
  // The key is found only if the dump escapes the embedded quotes around i7 as backslash-quote.
  EXPECT_NE(value.dump().find(R"("cpu_model":"Intel(R) Core(TM) \"i7\"")"), std::string::npos);

  // This requires EnvInfo to be copy-constructible and to have an operator== that the test can
  // call.
  const data::EnvInfo copy = info;  // a plain value
  EXPECT_EQ(copy, info);
}

}  // namespace

}  // namespace common
