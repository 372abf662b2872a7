/*
 * Checks the firewall rule store kept under a temporary machine root. Adds from several processes
 * at once must all survive, and a StoredRule handle taken from Item stays bound to the rule it
 * found rather than to that rule's name.
 */
#include "platform/shell/firewall.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

namespace fw = platform::firewall;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

TEST(FirewallStore, ConcurrentWritersLoseNothing) {
  TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  constexpr int kWriters = 4, kRules = 25;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    // Each child adds 25 rules under names unique to its index, so the 4 writers should leave 4 ×
    // 25 = 100 distinct names. A child exits 1 at the first Add that does not return kOk.
    writers.push_back(ChildProcess::Fork([w](int) {
      fw::RuleCollection rules;
      for (int i = 0; i < kRules; ++i) {
        fw::Rule rule;
        rule.name = platform::W("rule " + std::to_string(w) + "." + std::to_string(i));
        if (rules.Add(rule) != fw::kOk) return 1;
      }
      return 0;
    }));
    ASSERT_TRUE(writers.back());
  }
  for (auto& writer : writers) EXPECT_EQ(writer->Wait(30000), 0);
  std::set<platform::WString> names;
  for (const fw::Rule& rule : fw::ListRules()) names.insert(rule.name);
  // The names go into a set, so only a lost rule, not a repeated one, can bring this count below
  // 100.
  EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kRules));
}

TEST(FirewallStore, AFoundRuleIsThatRule) {
  TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  fw::RuleCollection rules;
  fw::Rule rule;
  rule.name = u"R";
  rule.application_name = u"C:\\first.exe";
  ASSERT_EQ(rules.Add(rule), fw::kOk);
  fw::StoredRule first;
  ASSERT_EQ(rules.Item(u"R", &first), fw::kOk);
  EXPECT_EQ(rules.Item(u"r", &first), fw::kFileNotFound) << "names are compared exactly";
  ASSERT_EQ(rules.Remove(u"R"), fw::kOk);
  rule.application_name = u"C:\\second.exe";
  ASSERT_EQ(rules.Add(rule), fw::kOk);
  // The handle still names the removed rule, not its namesake.
  std::optional<platform::WString> program;
  EXPECT_EQ(first.GetApplicationName(&program), fw::kFileNotFound);
  EXPECT_EQ(first.PutEnabled(true), fw::kFileNotFound);
  fw::StoredRule second;
  ASSERT_EQ(rules.Item(u"R", &second), fw::kOk);
  ASSERT_EQ(second.GetApplicationName(&program), fw::kOk);
  EXPECT_EQ(program, platform::WString(u"C:\\second.exe"));
  // Starts as true so that reading false proves GetEnabled wrote its answer.
  bool enabled = true;
  ASSERT_EQ(second.GetEnabled(&enabled), fw::kOk);
  EXPECT_FALSE(enabled) << "a new rule object starts disabled";
}
