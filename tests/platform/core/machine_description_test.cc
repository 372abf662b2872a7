#include "platform/core/machine_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/hardware/drives.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using json = nlohmann::json;

namespace {

struct Loaded {
  json machine;
  std::vector<std::string> faults;
};

Loaded Load(const std::optional<std::string>& bytes, bool exists = true) {
  Loaded loaded;
  loaded.machine = LoadMachineDescription(DefaultMachineJson(), bytes, exists,
                                          [&](const std::string& line) { loaded.faults.push_back(line); });
  return loaded;
}

}  // namespace

TEST(MachineDescription, AValueOfTheWrongTypeIsNamedAndItsDefaultUsed) {
  struct Case {
    json described;
    std::string fault;  // empty: none
    json::json_pointer where;
    json want;  // null: the key is left out
  } cases[] = {
      {{{"user", 7}}, R"(machine.json: "user" should be text; the default is used)", json::json_pointer("/user"), "tessaro"},
      {{{"windows_dir", 5}}, R"(machine.json: "windows_dir" should be text; the default is used)",
       json::json_pointer("/windows_dir"), nullptr},
      {{{"drives", {{"C", {{"path", 12}, {"file_system", "FAT32"}}}}}},
       R"(machine.json: "drives"."C"."path" should be text; the default is used)", json::json_pointer("/drives/C"),
       {{"file_system", "FAT32"}}},
      {{{"drives", json::array()}}, R"(machine.json: "drives" should be an object; the default is used)",
       json::json_pointer("/drives/C/path"), "drives/C"},
      {{{"drives", {{"C", 5}, {"D", {{"path", "d"}}}}}},
       R"(machine.json: "drives"."C" should be an object; the default is used)", json::json_pointer("/drives"),
       {{"D", {{"path", "d"}}}}},
      {{{"os", {{"major", "ten"}, {"minor", 1}}}},
       R"(machine.json: "os"."major" should be a whole number of 0 or more; the default is used)",
       json::json_pointer("/os"), {{"minor", 1}}},
      {{{"ansi_code_page", "gbk"}}, R"(machine.json: "ansi_code_page" should be a whole number of 0 or more; the default is used)",
       json::json_pointer("/ansi_code_page"), 936},
      {{{"native_machine", 1.5}},
       R"(machine.json: "native_machine" should be text or a whole number or true or false; the default is used)",
       json::json_pointer("/native_machine"), nullptr},
      {{{"faults", {{"CoCreateGuid", "yes"}}}},
       R"(machine.json: "faults"."CoCreateGuid" should be true or false; the default is used)",
       json::json_pointer("/faults"), json::object()},
      // A null says no more than a missing key; a non-text locale is a machine without one.
      {{{"user", nullptr}}, "", json::json_pointer("/user"), "tessaro"},
      {{{"locale", 42}}, "", json::json_pointer("/locale"), 42},
      {{{"drives", {{"C", nullptr}}}}, "", json::json_pointer("/drives"), json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described.dump());
    Loaded loaded = Load(c.described.dump());
    if (c.fault.empty()) {
      EXPECT_TRUE(loaded.faults.empty()) << loaded.faults.front();
    } else {
      EXPECT_EQ(loaded.faults, std::vector<std::string>{c.fault});
    }
    if (c.want.is_null()) {
      EXPECT_FALSE(loaded.machine.contains(c.where));
    } else {
      ASSERT_TRUE(loaded.machine.contains(c.where));
      EXPECT_EQ(loaded.machine[c.where], c.want);
    }
  }
}

TEST(MachineDescription, AFileThatCannotBeTakenGivesTheDefaultsAndSaysWhy) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;
    bool exists;
    const char* fault;
  } cases[] = {
      {"missing", std::nullopt, false, nullptr},
      {"unreadable", std::nullopt, true, "machine.json: cannot be read; the defaults are used"},
      {"too deep", "{\"user\":" + std::string(5000, '[') + std::string(5000, ']') + "}", true,
       "machine.json: nesting deeper than 256 levels; the defaults are used"},
      {"not an object", "[1]", true, "machine.json: not an object; the defaults are used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded loaded = Load(c.bytes, c.exists);
    EXPECT_EQ(loaded.machine, DefaultMachineJson());
    if (c.fault) {
      EXPECT_EQ(loaded.faults, std::vector<std::string>{c.fault});
    } else {
      EXPECT_TRUE(loaded.faults.empty());
    }
  }
  Loaded syntax = Load(std::string("{\"user\":"));
  ASSERT_EQ(syntax.faults.size(), 1u);
  EXPECT_TRUE(syntax.faults[0].starts_with("machine.json: [json.exception.parse_error")) << syntax.faults[0];
}

// Readers that used to throw on such values now take their defaults, and the fault is told once
// per change of the file, on standard error (no log is open when the machine is first read).
TEST(MachineDescription, ReadersNeverThrowAndTheFaultIsToldOncePerChange) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"user", 7}, {"windows_dir", 5}, {"drives", {{"C", {{"path", 12}}}}}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(UserName(), u"tessaro");
  EXPECT_EQ(GetWindowsDirectory(), u"C:\\Windows");
  EXPECT_FALSE(ToHostPath(u"C:\\Windows").has_value());
  EXPECT_EQ(UserName(), u"tessaro");
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_EQ(told,
            "machine.json: \"drives\".\"C\".\"path\" should be text; the default is used\n"
            "machine.json: \"user\" should be text; the default is used\n"
            "machine.json: \"windows_dir\" should be text; the default is used\n");
}
