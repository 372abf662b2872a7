/*
 * Tests IpcQualityMonitor's per-key message statistics and how they persist. Sends are counted as
 * total and successes, and receives as a count and a mean latency, each keyed by IpcStatKey {from,
 * to, msg_id}. MergeSendStats and MergeRecvStats fold stored figures into live ones, and the Text
 * and Parse functions convert both to and from a JSON array of [key, stat] pairs. Saving reads the
 * stored registry value, merges it with the live figures and writes the result back, so successive
 * runs add up. The helpers read and write those values under the product key in the current user's
 * hive.
 */
#include "ipc/ipc_stats.h"

#include <gtest/gtest.h>

#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using testing_support::TempMachineRoot;

namespace {

// The product key under which the monitor keeps its two string values.
constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";
// Fields are in the order from, to, msg_id, as the stored text shows.
const IpcStatKey kToStore{10008, 40001, 10003};
const IpcStatKey kToSdk{10008, 20001, 80005};

std::string StoredStats(const char16_t* name) {
  return base::WideToUtf8(base::reg::GetString(base::reg::Hive::kCurrentUser, kProductKey, name, u"<none>"));
}

void Store(const char16_t* name, const std::string& text) {
  ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kCurrentUser, kProductKey, name, base::Utf8ToWide(text)));
}

}  // namespace

// SendStat is {total, success}, and both add: {1,0} plus {3,2} gives {4,2}.
TEST(IpcStatsMerge, SendCountsAddUp) {
  struct Case {
    std::optional<SendStat> live, stored;
    SendStat merged;
  };
  const Case cases[] = {
      {SendStat{1, 0}, SendStat{3, 2}, {4, 2}},
      {std::nullopt, SendStat{3, 2}, {3, 2}},
      {SendStat{5, 5}, std::nullopt, {5, 5}},
  };
  for (const Case& c : cases) {
    SendStats live, stored;
    if (c.live) live[kToStore] = *c.live;
    if (c.stored) stored[kToStore] = *c.stored;
    // A key that is only in the stored map must come over unchanged.
    stored[kToSdk] = {1, 1};
    MergeSendStats(live, stored);
    EXPECT_EQ(live[kToStore], c.merged);
    EXPECT_EQ(live[kToSdk], (SendStat{1, 1})) << "a key only stored comes in whole";
  }
}

// The means are weighted: {2,300} and {2,100} give (600 + 200) / 4 = 200 over a total of 4.
TEST(IpcStatsMerge, ReceiveMeansAreWeightedByTheirTotals) {
  struct Case {
    std::optional<RecvStat> live;
    RecvStat stored;
    RecvStat merged;
  };
  const Case cases[] = {
      {RecvStat{2, 300}, {2, 100}, {4, 200}},
      {RecvStat{1, 10}, {2, 11}, {3, 10}},  // (10 + 22) / 3, rounded down
      {std::nullopt, {3, 70}, {3, 70}},
      {RecvStat{2, 50}, {0, 999}, {2, 50}},
      {std::nullopt, {0, 999}, {0, 0}},  // totals of 0: nothing to divide by
  };
  for (const Case& c : cases) {
    // RecvStat is {total, avg_cost}.
    RecvStats live, stored{{kToStore, c.stored}};
    if (c.live) live[kToStore] = *c.live;
    MergeRecvStats(live, stored);
    EXPECT_EQ(live[kToStore], c.merged) << c.stored.total << "@" << c.stored.avg_cost;
  }
}

// Sends count per key; receives keep a running mean of now minus the send time.
TEST(IpcStatsCounting, SendsAndReceivesPerKey) {
  IpcQualityMonitor monitor;
  monitor.CountSend(kToStore, true);
  monitor.CountSend(kToStore, false);
  monitor.CountSend(kToSdk, true);
  EXPECT_EQ(monitor.send_stats(), (SendStats{{kToStore, {2, 1}}, {kToSdk, {1, 1}}}));

  const uint64_t now = 5'000'000;
  monitor.CountRecv(kToStore, now - 100, now);
  // Costs of 100 and 201 give (100 + 201) / 2 = 150, rounded down.
  monitor.CountRecv(kToStore, now - 201, now);
  EXPECT_EQ(monitor.recv_stats().at(kToStore), (RecvStat{2, 150}));
  // The mean is carried as a whole number: 150 × 2 + 0 = 300, and 300 / 3 = 100, so the odd 1 from
  // before is lost.
  monitor.CountRecv(kToStore, std::nullopt, now);
  EXPECT_EQ(monitor.recv_stats().at(kToStore), (RecvStat{3, 100})) << "no send time counts as 0 and lowers the mean";
  // The cost of a send time later than now is clamped to 0: (100 × 3 + 0) / 4 = 75.
  monitor.CountRecv(kToStore, now + 1'000'000, now);
  EXPECT_EQ(monitor.recv_stats().at(kToStore), (RecvStat{4, 75})) << "a send time in the future counts as 0";
}

// Entries are ordered by key, so to 20001 comes before to 40001 when from is equal; object members
// appear in alphabetical order.
TEST(IpcStatsText, StoredFormOrderedByKey) {
  EXPECT_EQ(SendStatsText({}), "[]");
  EXPECT_EQ(RecvStatsText({}), "[]");
  EXPECT_EQ(SendStatsText({{kToStore, {4, 2}}, {kToSdk, {1, 0}}}),
            "[[{\"from\":10008,\"msg_id\":80005,\"to\":20001},{\"success\":0,\"total\":1}],"
            "[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"success\":2,\"total\":4}]]");
  EXPECT_EQ(RecvStatsText({{kToStore, {4, 200}}}),
            "[[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"avg_cost\":200,\"total\":4}]]");
}

// Parsing returns nullopt unless the whole text is an array of [key, stat] pairs whose fields are
// all present and are non-negative integers.
TEST(IpcStatsText, OnlyTheWholeStoredFormParses) {
  const std::string entry = "[{\"from\":1,\"msg_id\":3,\"to\":2},{\"success\":1,\"total\":2}]";
  EXPECT_EQ(ParseSendStats("[" + entry + "]"), (SendStats{{{1, 2, 3}, {2, 1}}}));
  EXPECT_EQ(ParseSendStats("[]"), SendStats{});
  EXPECT_EQ(ParseSendStats("[" + entry + ",[{\"from\":1,\"msg_id\":3,\"to\":2},{\"success\":9,\"total\":9}]]"),
            (SendStats{{{1, 2, 3}, {2, 1}}}))
      << "the first of two entries with one key counts";
  const char* bad[] = {
      "DEFAULT_VALUE",
      "",
      "{}",
      "[{}]",
      "[[{\"from\":1,\"msg_id\":3,\"to\":2}]]",
      "[[{\"from\":1,\"msg_id\":3},{\"success\":1,\"total\":2}]]",
      "[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"total\":2}]]",
      "[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"success\":1,\"total\":\"2\"}]]",
      "[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"success\":1,\"total\":-2}]]",
      "[[{\"from\":1.5,\"msg_id\":3,\"to\":2},{\"success\":1,\"total\":2}]]",
  };
  for (const char* text : bad) EXPECT_EQ(ParseSendStats(text), std::nullopt) << text;
  EXPECT_EQ(ParseRecvStats("[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"avg_cost\":7,\"total\":2}]]"),
            (RecvStats{{{1, 2, 3}, {2, 7}}}));
  // The receive form needs avg_cost, and a send entry has none.
  EXPECT_EQ(ParseRecvStats("[" + entry + "]"), std::nullopt) << "a send entry is no receive entry";
}

TEST(IpcStatsStore, TwoRunsAddUpInTheRegistry) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  {
    IpcQualityMonitor first;  // nothing sent or received
    // Saving with nothing counted still writes the empty form "[]".
    first.SaveSendStats();
    first.SaveRecvStats();
  }
  EXPECT_EQ(StoredStats(u"ipc_send_analysis"), "[]");
  EXPECT_EQ(StoredStats(u"ipc_recv_analysis"), "[]");
  {
    IpcQualityMonitor second;
    // This run stores {3,2} for sends and two receives at cost 100.
    for (bool ok : {true, false, true}) second.CountSend(kToStore, ok);
    second.CountRecv(kToStore, 100, 200);
    second.CountRecv(kToStore, 100, 200);
    second.SaveSendStats();
    second.SaveRecvStats();
  }
  {
    IpcQualityMonitor third;
    // Merged with the stored figures: sends {3,2} + {1,0} = {4,2}, and receives (2 × 100 + 2 ×
    // 300) / 4 = 200 over a total of 4.
    third.CountSend(kToStore, false);
    third.CountRecv(kToStore, 0, 300);
    third.CountRecv(kToStore, 0, 300);
    third.SaveSendStats();
    third.SaveRecvStats();
  }
  EXPECT_EQ(StoredStats(u"ipc_send_analysis"),
            "[[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"success\":2,\"total\":4}]]");
  EXPECT_EQ(StoredStats(u"ipc_recv_analysis"),
            "[[{\"from\":10008,\"msg_id\":10003,\"to\":40001},{\"avg_cost\":200,\"total\":4}]]");
  uint32_t type = 0;
  testing_support::Bytes bytes;
  // GetRaw returns 0 on success and reports the value's type, which must be a plain string.
  ASSERT_EQ(testing_support::GetRaw(platform::Hive::kCurrentUser, kProductKey, u"ipc_send_analysis", &type, &bytes), 0u);
  EXPECT_EQ(type, platform::kRegSz);
}

TEST(IpcStatsStore, StoredTextThatIsNotTheFormIsReplaced) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  // Not a valid send form, so this value is dropped and only the live figures are written.
  Store(u"ipc_send_analysis", "[[{\"from\":1}]]");
  // A valid receive form with a total of 0, which the merge turns into a mean of 0.
  Store(u"ipc_recv_analysis", "[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"avg_cost\":5,\"total\":0}]]");
  IpcQualityMonitor monitor;
  monitor.CountSend(kToSdk, true);
  monitor.SaveSendStats();
  monitor.SaveRecvStats();
  EXPECT_EQ(StoredStats(u"ipc_send_analysis"),
            "[[{\"from\":10008,\"msg_id\":80005,\"to\":20001},{\"success\":1,\"total\":1}]]");
  EXPECT_EQ(StoredStats(u"ipc_recv_analysis"), "[[{\"from\":1,\"msg_id\":3,\"to\":2},{\"avg_cost\":0,\"total\":0}]]")
      << "an entry with no packets keeps a mean of 0";
  // The stored send value reads back as exactly the live figures.
  EXPECT_EQ(IpcQualityMonitor::ReadStoredSendStats(), (SendStats{{kToSdk, {1, 1}}}));
}
