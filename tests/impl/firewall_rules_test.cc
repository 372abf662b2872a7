/*
 * Tests FirewallRules::AddRule and RemoveRule against the firewall simulated by a temporary
 * machine root, elevated by default. Seed puts rules straight into the rule collection to stand
 * for leftovers, and FailCalls makes the named firewall calls fail. AddRule leaves one enabled
 * allow rule for the program on every profile. It repairs a leftover rule in place, and replaces
 * it with a new one when a repair call fails. RemoveRule drops every rule of the name. Other tests
 * cover partial failures, duplicates, COM apartment state, a non-elevated process and the admin
 * tool's listing.
 */
#include "src/impl/firewall_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/shell/com.h"
#include "platform/shell/firewall.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

namespace fw = platform::firewall;
using platform::WString;
using testing_support::TempMachineRoot;

namespace {

constexpr char16_t kName[] = u"Velmora Installer";
constexpr char16_t kProgram[] = u"C:\\Users\\tessaro\\Downloads\\TessaroInstaller.exe";

class FirewallRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.DescribeMachine({{"elevated", true}}); }

  // Seeded rules are inbound unless a direction is given. A failed add ends only this helper, and
  // the test then goes on.
  void Seed(const WString& name, const std::optional<WString>& program, bool enabled,
            int32_t direction = fw::kDirectionIn) {
    fw::Rule rule;
    rule.name = name;
    rule.application_name = program;
    rule.enabled = enabled;
    rule.direction = direction;
    fw::RuleCollection rules;
    ASSERT_EQ(rules.Add(rule), fw::kOk);
  }

  // Replaces the set of calls that fail. The tests pass an empty list to clear failures before
  // seeding.
  void FailCalls(const std::vector<std::string>& calls) { root_.DescribeMachine({{"firewall_fail", calls}}); }

  // Every rule with exactly this name, in listing order, so duplicates show up in the count.
  std::vector<fw::Rule> Named(const WString& name) {
    std::vector<fw::Rule> found;
    for (const fw::Rule& rule : fw::ListRules()) {
      if (rule.name == name) found.push_back(rule);
    }
    return found;
  }

  // The one rule of the name, as start-up leaves it: enabled allow for the program, every profile.
  void ExpectInstallerRule(int32_t direction = fw::kDirectionIn) {
    std::vector<fw::Rule> rules = Named(kName);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].application_name, WString(kProgram));
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_EQ(rules[0].action, fw::kActionAllow);
    EXPECT_EQ(rules[0].profiles, fw::kProfileAll);
    EXPECT_EQ(rules[0].protocol, fw::kProtocolAny);
    EXPECT_EQ(rules[0].direction, direction);
  }

  TempMachineRoot root_;
};

}  // namespace

// A second AddRule finds the rule already right and adds no duplicate.
TEST_F(FirewallRulesTest, AddsANewRuleAndRemovesItAgain) {
  Seed(u"Other Program", u"C:\\other.exe", true);
  FirewallRules::AddRule(kName, kProgram);
  ExpectInstallerRule();
  FirewallRules::AddRule(kName, kProgram);
  ExpectInstallerRule();
  FirewallRules::RemoveRule(kName);
  EXPECT_TRUE(Named(kName).empty());
  EXPECT_EQ(Named(u"Other Program").size(), 1u) << "other rules stay";
  // Removing a name with no rule leaves the other program's rule as the only one.
  FirewallRules::RemoveRule(kName);  // nothing left to remove
  EXPECT_EQ(fw::ListRules().size(), 1u);
}

// Each leftover is corrected in place. A wrong program, the right program in another letter case,
// no program at all, and a disabled rule all end as exactly kProgram, enabled.
TEST_F(FirewallRulesTest, RepairsALeftoverRuleInPlace) {
  struct Case {
    const char* what;
    std::optional<WString> program;
    bool enabled;
  };
  const Case cases[] = {
      {"another program, disabled", WString(u"C:\\Old\\TessaroInstaller.exe"), false},
      {"the program in another letter case", WString(u"c:\\users\\tessaro\\downloads\\tessaroinstaller.exe"), true},
      {"no program", std::nullopt, true},
      {"the right program, disabled", WString(kProgram), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FirewallRules::RemoveRule(kName);
    // Outbound marks the rule as the seeded one: a replacement would be inbound.
    Seed(kName, c.program, c.enabled, fw::kDirectionOut);
    FirewallRules::AddRule(kName, kProgram);
    ExpectInstallerRule(fw::kDirectionOut);
  }
}

// If any one of the four get or put calls fails, the leftover is swapped for a new inbound rule,
// and still only one rule of the name remains.
TEST_F(FirewallRulesTest, ReplacesTheRuleWhenARepairCallFails) {
  for (const char* call : {"get_application_name", "put_application_name", "get_enabled", "put_enabled"}) {
    SCOPED_TRACE(call);
    FailCalls({});
    FirewallRules::RemoveRule(kName);
    Seed(kName, u"C:\\Old\\TessaroInstaller.exe", false, fw::kDirectionOut);
    FailCalls({call});
    FirewallRules::AddRule(kName, kProgram);
    ExpectInstallerRule(fw::kDirectionIn);
  }
}

// Only the first of two same-named rules is repaired and the second is left as it was, but
// RemoveRule deletes both.
TEST_F(FirewallRulesTest, RepairsTheFirstOfDuplicatesAndRemovesThemAll) {
  Seed(kName, u"C:\\a.exe", false);
  Seed(kName, u"C:\\b.exe", false);
  FirewallRules::AddRule(kName, kProgram);
  std::vector<fw::Rule> rules = Named(kName);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].application_name, WString(kProgram));
  EXPECT_TRUE(rules[0].enabled);
  EXPECT_EQ(rules[1].application_name, WString(u"C:\\b.exe"));
  FirewallRules::RemoveRule(kName);
  EXPECT_TRUE(Named(kName).empty());
}

// Without a policy or a rule collection, the leftover stays untouched. A failed lookup adds a new
// rule beside it. If the rule object cannot be made or the add is refused, nothing is added. When
// the repair and the add both fail, the leftover is removed and nothing replaces it.
TEST_F(FirewallRulesTest, FailuresLeaveThePolicyAsTheyFindIt) {
  struct Case {
    const char* what;
    std::vector<std::string> fail;
    bool leftover;       // a disabled rule for another program is there first
    size_t rules_after;  // rules of the name afterwards
  };
  const Case cases[] = {
      {"no policy", {"policy"}, true, 1},
      {"no rule collection", {"rules"}, true, 1},
      {"lookup fails: a new rule beside the old", {"item"}, true, 2},
      {"rule object cannot be made", {"create_rule"}, false, 0},
      {"add refused", {"add"}, false, 0},
      {"repair and add fail: the broken rule is gone", {"put_application_name", "add"}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FailCalls({});
    FirewallRules::RemoveRule(kName);
    if (c.leftover) Seed(kName, u"C:\\Old\\TessaroInstaller.exe", false);
    FailCalls(c.fail);
    FirewallRules::AddRule(kName, kProgram);
    EXPECT_EQ(Named(kName).size(), c.rules_after);
  }
  FailCalls({});
  Seed(kName, kProgram, true);
  // With removal refused, the rule stays.
  FailCalls({"remove"});
  FirewallRules::RemoveRule(kName);
  EXPECT_FALSE(Named(kName).empty()) << "a refused removal leaves the rule";
}

// On a thread already in a single-threaded apartment, the calls leave it there. One Uninitialize
// then brings the thread to no apartment, so the calls added no count of their own.
TEST_F(FirewallRulesTest, LeavesTheCallingThreadsComAsItFoundIt) {
  namespace com = platform::com;
  std::thread([this] {
    // A thread the program already put into a single-threaded apartment.
    ASSERT_EQ(com::Initialize(com::Apartment::kSingleThreaded), com::kOk);
    FirewallRules::AddRule(kName, kProgram);
    ExpectInstallerRule();
    FirewallRules::RemoveRule(kName);
    EXPECT_TRUE(Named(kName).empty());
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::kSingleThreaded);
    com::Uninitialize();
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::kNone) << "the calls left no count behind";
  }).join();
  // On a thread with no apartment, AddRule enters COM and leaves it again. RemoveRule, called
  // inside a multithreaded apartment the test entered, leaves that apartment in place.
  std::thread([this] {
    // Entered by the call itself: left again afterwards; an earlier count of the same kind stays.
    FirewallRules::AddRule(kName, kProgram);
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::kNone);
    ASSERT_EQ(com::Initialize(com::Apartment::kMultithreaded), com::kOk);
    FirewallRules::RemoveRule(kName);
    EXPECT_TRUE(Named(kName).empty());
    EXPECT_EQ(com::CurrentApartment(), com::Apartment::kMultithreaded);
    com::Uninitialize();
  }).join();
}

// Without elevation, AddRule leaves the disabled leftover unrepaired and RemoveRule leaves it in
// place.
TEST_F(FirewallRulesTest, ChangesNeedAnElevatedProcess) {
  Seed(kName, u"C:\\Old\\TessaroInstaller.exe", false);
  root_.DescribeMachine({{"elevated", false}});
  FirewallRules::AddRule(kName, kProgram);
  std::vector<fw::Rule> rules = Named(kName);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].application_name, WString(u"C:\\Old\\TessaroInstaller.exe"));
  EXPECT_FALSE(rules[0].enabled);
  FirewallRules::RemoveRule(kName);
  EXPECT_EQ(Named(kName).size(), 1u);
}

// The tool prints one tab-separated line per rule, in the order the rules were added: name, state,
// action, direction, profiles and program, with "-" for no program. It prints nothing more within
// 2000 ms and exits 0.
TEST_F(FirewallRulesTest, AdminToolListsTheRules) {
  FirewallRules::AddRule(kName, kProgram);
  Seed(u"Blocked", std::nullopt, false, fw::kDirectionOut);
  auto tool = testing_support::ChildProcess::Spawn(
      {testing_support::BinPath("tessaro-machine").string(), "--root", root_.dir().string(), "firewall", "list"});
  ASSERT_TRUE(tool);
  std::string line;
  ASSERT_TRUE(tool->ReadLine(&line));
  EXPECT_EQ(line, "Velmora Installer\tenabled\tallow\tin\tprofiles=all\t"
                  "C:\\Users\\tessaro\\Downloads\\TessaroInstaller.exe");
  ASSERT_TRUE(tool->ReadLine(&line));
  EXPECT_EQ(line, "Blocked\tdisabled\tallow\tout\tprofiles=all\t-");
  EXPECT_FALSE(tool->ReadLine(&line, 2000));
  EXPECT_EQ(tool->Wait(), 0);
}

}  // namespace impl
