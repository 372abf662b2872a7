/*
 * Tests how a machine description in JSON is checked against the defaults and then turned into a
 * typed Machine. Raw bytes go through LoadMachineDescription, which reports each rejected value as
 * one line to a callback and returns the checked JSON. MachineFromDescription then builds a
 * Machine from that JSON, and Drive, DescribedValue and SameDescription are read from the result.
 * One test instead writes the description into a temporary machine root, reads it through the
 * process-wide readers and captures what they write to standard error.
 */
#include "platform/core/machine_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/hardware/drives.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using nlohmann::json;

namespace {

// What one load gives: the checked description, and each fault line in the order the callback
// received it.
struct Loaded {
  json machine;
  std::vector<std::string> faults;
};

// Checks the bytes against DefaultMachineJson. A nullopt with exists true is a file that is
// present but cannot be read; exists false is no file at all.
Loaded Load(const std::optional<std::string>& bytes, bool exists = true) {
  Loaded loaded;
  // The lambda captures loaded by reference, so faults told during the call land in the same
  // object whose machine field receives the result.
  loaded.machine = LoadMachineDescription(DefaultMachineJson(), bytes, exists,
                                          [&](const std::string& line) { loaded.faults.push_back(line); });
  return loaded;
}

}  // namespace

// For {"drives": {"C": {"path": 12, ...}}} only "path" is dropped, so /drives/C reads
// {"file_system": "FAT32"}. An array for "drives" instead puts back the whole default, where
// /drives/C/path is "drives/C".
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
      // The streamed front() is evaluated only when the expectation fails, which here means the
      // list is not empty.
      EXPECT_TRUE(loaded.faults.empty()) << loaded.faults.front();
    } else {
      EXPECT_EQ(loaded.faults, std::vector<std::string>{c.fault});
    }
    // A null want checks that the key is absent, as for windows_dir and native_machine, which the
    // defaults leave out; contains with a json_pointer follows the whole path.
    if (c.want.is_null()) {
      EXPECT_FALSE(loaded.machine.contains(c.where));
    } else {
      ASSERT_TRUE(loaded.machine.contains(c.where));
      EXPECT_EQ(loaded.machine[c.where], c.want);
    }
  }
}

// A missing file is the only case that tells nothing. The 5000 open brackets pass the 256-level
// limit that the fault names.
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
    // Whatever went wrong, the whole result equals DefaultMachineJson rather than a partial parse.
    EXPECT_EQ(loaded.machine, DefaultMachineJson());
    if (c.fault) {
      EXPECT_EQ(loaded.faults, std::vector<std::string>{c.fault});
    } else {
      EXPECT_TRUE(loaded.faults.empty());
    }
  }
  Loaded syntax = Load(std::string("{\"user\":"));
  ASSERT_EQ(syntax.faults.size(), 1u);
  // The syntax fault carries the parse_error text of nlohmann, so only its start is compared.
  EXPECT_TRUE(syntax.faults[0].starts_with("machine.json: [json.exception.parse_error")) << syntax.faults[0];
}

// Readers that used to throw on such values now take their defaults, and the fault is told once
// per change of the file, on standard error (no log is open when the machine is first read).
TEST(MachineDescription, ReadersNeverThrowAndTheFaultIsToldOncePerChange) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"user", 7}, {"windows_dir", 5}, {"drives", {{"C", {{"path", 12}}}}}});
  // Capture starts before the first reader runs, since the faults are written when the description
  // is first read.
  testing::internal::CaptureStderr();
  EXPECT_EQ(UserName(), u"tessaro");
  EXPECT_EQ(GetWindowsDirectory(), u"C:\\Windows");
  // No host path results, because the only C entry left has no path once its non-text path is
  // dropped.
  EXPECT_FALSE(ToHostPath(u"C:\\Windows").has_value());
  // This second read adds nothing to the capture: the file has not changed, so its faults are not
  // told again.
  EXPECT_EQ(UserName(), u"tessaro");
  const std::string told = testing::internal::GetCapturedStderr();
  // The lines come in key order (drives, user, windows_dir), not in the order the keys were
  // written or read, as the default object of nlohmann keeps its keys sorted.
  EXPECT_EQ(told,
            "machine.json: \"drives\".\"C\".\"path\" should be text; the default is used\n"
            "machine.json: \"user\" should be text; the default is used\n"
            "machine.json: \"windows_dir\" should be text; the default is used\n");
}

// What the check leaves is what the typed description says: a value it dropped, or one a key
// leaves out, reads as the default; a drive entry keeps its name as written.
TEST(MachineDescription, TheTypedDescriptionTakesWhatTheCheckLeft) {
  // The empty-object case shows the defaults: user tessaro, session 1, code page 936, Windows
  // 10.0.19045, drive C at drives/C. A session_id of -3 is kept, whereas a build of -1, the text
  // "2" for session_id and a code page of 2^40 each fall back to the default.
  struct Case {
    json described;
    std::string user;
    // Stays nullopt unless a true or false is given, so "yes" leaves it unset.
    std::optional<bool> elevated;
    int session_id;
    uint32_t code_page;
    unsigned os_major, os_minor, os_build;
    std::string windows_dir;
    std::vector<std::pair<std::string, std::string>> drives;  // name, path
  } cases[] = {
      {json::object(), "tessaro", std::nullopt, 1, 936, 10, 0, 19045, "C:\\Windows", {{"C", "drives/C"}}},
      {{{"user", "alice"},
        {"elevated", false},
        {"session_id", -3},
        {"ansi_code_page", 1252},
        {"os", {{"major", 6}, {"minor", 1}}},
        {"windows_dir", "D:\\WINNT"}},
       "alice",
       false,
       -3,
       1252,
       6,
       1,
       19045,
       "D:\\WINNT",
       {{"C", "drives/C"}}},
      {{{"elevated", "yes"}, {"session_id", "2"}, {"os", {{"build", -1}}}, {"ansi_code_page", 1ull << 40}},
       "tessaro",
       std::nullopt,
       1,
       936,
       10,
       0,
       19045,
       "C:\\Windows",
       {{"C", "drives/C"}}},
      {{{"elevated", true},
        {"drives", {{"D", {{"path", "/srv/d"}}}, {"C", {{"file_system", "FAT32"}}}, {"x", {{"path", "x"}}}}}},
       "tessaro",
       true,
       1,
       936,
       10,
       0,
       19045,
       "C:\\Windows",
       {{"C", ""}, {"D", "/srv/d"}, {"x", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described.dump());
    const Machine machine = MachineFromDescription(Load(c.described.dump()).machine);
    EXPECT_EQ(machine.user, c.user);
    EXPECT_EQ(machine.elevated, c.elevated);
    EXPECT_EQ(machine.session_id, c.session_id);
    EXPECT_EQ(machine.ansi_code_page, c.code_page);
    EXPECT_EQ(machine.os.major, c.os_major);
    EXPECT_EQ(machine.os.minor, c.os_minor);
    EXPECT_EQ(machine.os.build, c.os_build);
    EXPECT_EQ(machine.windows_dir, c.windows_dir);
    std::vector<std::pair<std::string, std::string>> drives;
    // Drives come out ordered as the JSON object keeps them (C, D, x). A drive given without a
    // path, like C in the last case, has an empty path, and a drives object that is given replaces
    // the default C.
    for (const MachineDrive& drive : machine.drives) drives.emplace_back(drive.name, drive.path);
    EXPECT_EQ(drives, c.drives);
    ASSERT_NE(machine.tables, nullptr);
    // DescribedValue must match the checked JSON's value for the key, with a null json standing
    // for an absent key.
    EXPECT_EQ(DescribedValue(machine, "windows_dir"), Load(c.described.dump()).machine.value("windows_dir", json()));
  }
}

// 'd' and 'D' give the same entry. The lower-case name "e" is not found by 'E', and "CD" does not
// answer for 'C'; the given drives object also removed the default C.
TEST(MachineDescription, ADriveIsFoundByItsLetterInEitherCaseAndOnlyByALetter) {
  const Machine machine = MachineFromDescription(
      Load(json({{"drives", {{"D", {{"path", "d"}}}, {"e", {{"path", "e"}}}, {"CD", {{"path", "cd"}}}}}}).dump())
          .machine);
  ASSERT_NE(machine.Drive(u'd'), nullptr);
  EXPECT_EQ(machine.Drive(u'd')->path, "d");
  EXPECT_EQ(machine.Drive(u'D'), machine.Drive(u'd'));
  // The table's names are upper-case letters: a lower-case name is no drive of the machine.
  EXPECT_EQ(machine.Drive(u'E'), nullptr);
  EXPECT_EQ(machine.Drive(u'C'), nullptr);
}

// Only object entries become rules, so 5 and "HKCU" are skipped. In the last entry the non-text
// key and the missing access both read as empty text, which leaves two rules.
TEST(MachineDescription, RegistryDenyRulesKeepTheirTextsAndSkipWhatIsNoRule) {
  const Machine machine =
      MachineFromDescription(Load(json({{"registry_deny",
                                         {{{"hive", "HKLM"}, {"key", "SOFTWARE\\A"}, {"access", "write"}},
                                          5,
                                          "HKCU",
                                          {{"hive", "HKCU"}, {"key", 7}}}}})
                                      .dump())
                                 .machine);
  ASSERT_EQ(machine.registry_deny.size(), 2u);
  EXPECT_EQ(machine.registry_deny[0].hive, "HKLM");
  EXPECT_EQ(machine.registry_deny[0].key, "SOFTWARE\\A");
  EXPECT_EQ(machine.registry_deny[0].access, "write");
  EXPECT_EQ(machine.registry_deny[1].hive, "HKCU");
  EXPECT_EQ(machine.registry_deny[1].key, "");
  EXPECT_EQ(machine.registry_deny[1].access, "");
}

TEST(MachineDescription, TwoReadingsAreTheSameWhenTheyDescribeTheSame) {
  const std::string text = json({{"user", "alice"}, {"wlan", {{"ssid", "home"}}}}).dump();
  const Machine first = MachineFromDescription(Load(text).machine);
  const Machine again = MachineFromDescription(Load(text).machine);
  // A difference only a room's own table shows still counts.
  const Machine other =
      MachineFromDescription(Load(json({{"user", "alice"}, {"wlan", {{"ssid", "work"}}}}).dump()).machine);
  EXPECT_TRUE(SameDescription(first, again));
  EXPECT_FALSE(SameDescription(first, other));
  // Two default-constructed Machines compare equal, but a loaded one does not match a
  // default-constructed one.
  EXPECT_TRUE(SameDescription(Machine{}, Machine{}));
  EXPECT_FALSE(SameDescription(first, Machine{}));
}
