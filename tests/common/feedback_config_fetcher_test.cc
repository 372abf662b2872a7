// The recall query and the support group it configures, against the stand-in service.
#include "common/data/feedback_config_fetcher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/data/zqv_recall_fetcher.h"
#include "tests/support/devserver.h"

namespace common {

namespace {

using nlohmann::json;

// Every query in this file posts to this endpoint, and RequestsTo and AddFault are keyed on it.
constexpr char kPath[] = "/v3/vezk_recall";
constexpr char kLink[] = "https://join.example/g?k=1";

// A recall answer whose item holds `field`.
std::string AnswerHolding(const json& field) {
  // This builds queue[0].items[0].fieldS = field. Each doubled brace pair makes an array holding a
  // single object, which is the path the recall reader walks.
  return json{{"queue", {{{"items", {{{"fieldS", field}}}}}}}}.dump();
}

// The group list travels as JSON text inside the content string, so the reader has to parse it a
// second time.
json GroupContent(const json& groups) { return {{"content", groups.dump()}}; }

class SupportGroupQuery : public ::testing::Test {
 protected:
  SupportGroupQuery() { base::MultiInst::Instance().Init(u"Tessaro"); }

  static json Config() {
    // kx_number is a double here (123456.0), yet the fetcher yields the text "123456". A number
    // sent as a JSON string is refused instead, as the "number as text" case shows.
    return {{"recall", {{"RecallBbsFeedbackCfg", GroupContent({{{"kx_number", 123456.0}, {"kx_group_link", kLink}}})}}}};
  }

  json LastRequestBody() const {
    return json::parse(server_.RequestsTo(kPath).back()["body"].get<std::string>());
  }

  testing_support::TempMachineRoot root_;
  // server_ is built from root_, so it must be declared after root_, since members are constructed
  // in declaration order.
  testing_support::Devserver server_{root_, Config()};
};

TEST_F(SupportGroupQuery, TheRecallAnswerGivesTheGroup) {
  ASSERT_TRUE(server_.ready());
  // The first query passes an empty scene, which the request carries as "unkown" along with
  // error_code "0".
  EXPECT_EQ(FetchKXGroupCfg(""), (SupportGroup{"123456", kLink}));
  const json first = LastRequestBody();
  EXPECT_EQ(server_.RequestsTo(kPath).back()["verdict"], "ok");
  EXPECT_EQ(first["condition"]["bid"], "vezk");
  EXPECT_EQ(first["reqHead"]["cmd"], "RecallBbsFeedbackCfg");
  EXPECT_EQ(first["reqHead"]["expSceneIds"], "92403");
  EXPECT_EQ(first["condition"]["listS"],
            (json{{"error_code", {{"repStr", {"0"}}}}, {"scene", {{"repStr", {"unkown"}}}}}));

  EXPECT_EQ(FetchKXGroupCfg("install_fail").number, "123456");
  const json second = LastRequestBody();
  EXPECT_EQ(second["condition"]["listS"]["scene"]["repStr"], json({"install_fail"}));
  // Each query gets a fresh requestId, while the guid in userInfo stays the same between queries.
  EXPECT_NE(second["reqHead"]["requestId"], first["reqHead"]["requestId"]);
  EXPECT_EQ(second["reqHead"]["userInfo"]["guid"], first["reqHead"]["userInfo"]["guid"]);
}

TEST_F(SupportGroupQuery, AMalformedAnswerKeepsTheBuiltInPair) {
  ASSERT_TRUE(server_.ready());
  const SupportGroup built_in = BuiltInSupportGroup();
  // When the number reads but the link is missing or is not an http(s) address, the new number is
  // kept and paired with the built-in link.
  const SupportGroup new_number{"77", built_in.link};
  struct Case {
    const char* name;
    int status;
    std::string body;
    SupportGroup expected;
  } cases[] = {
      {"service fails", 503, "", built_in},
      {"not json", 200, "{", built_in},
      {"queue is an object", 200, R"({"queue":{}})", built_in},
      {"empty queue", 200, R"({"queue":[]})", built_in},
      {"no content", 200, AnswerHolding({{"other", 1}}), built_in},
      {"content not a string", 200, AnswerHolding({{"content", json::array()}}), built_in},
      {"content not JSON", 200, AnswerHolding({{"content", "[{"}}), built_in},
      {"content not an array", 200, AnswerHolding(GroupContent({{"kx_number", 77}})), built_in},
      {"number as text", 200, AnswerHolding(GroupContent({{{"kx_number", "123"}, {"kx_group_link", kLink}}})), built_in},
      {"no link", 200, AnswerHolding(GroupContent({{{"kx_number", 77}}})), new_number},
      {"link not a web address", 200,
       AnswerHolding(GroupContent({{{"kx_number", 77}, {"kx_group_link", "file:///C:/evil.exe"}}})), new_number},
  };
  for (const Case& c : cases) {
    // Each fault lasts for one request, so each case sees only its own status and body.
    ASSERT_TRUE(server_.AddFault({{"path", kPath}, {"times", 1}, {"status", c.status}, {"body", c.body}}));
    // Every case falls back to the built-in pair or to new_number. The full built-in pair comes
    // back when the status fails, the body is not JSON, the queue is not a non-empty array, the
    // content is missing or not a string, the content does not parse to an array, or the number is
    // text.
    EXPECT_EQ(FetchKXGroupCfg(""), c.expected) << c.name;
  }
}

TEST_F(SupportGroupQuery, TheBuiltInPairComesFromTheSettings) {
  const SupportGroup defaults = BuiltInSupportGroup();
  // This only checks the shape of the built-in pair: a nine-character number, and a link whose
  // query keeps a fixed member order and contains that number.
  EXPECT_EQ(defaults.number.size(), 9u);
  // The join link's query members, in their order, ending with the group's own number.
  const std::string query = defaults.link.substr(defaults.link.find('?') + 1);
  EXPECT_EQ(query.substr(0, 9), "_wv=1027&");
  EXPECT_NE(query.find("&noverify=0&group_code=" + defaults.number), std::string::npos);
  // The value after k= is 32 characters, so the character at offset 2 + 32 must be the '&' that
  // ends it.
  EXPECT_EQ(query.substr(query.find("k="), 2 + 32 + 1).back(), '&');
  const size_t auth = query.find("authKey=") + 8;
  // auth points just past "authKey=", which is 8 characters. The value from there up to the next
  // '&' must be 70 characters long.
  EXPECT_EQ(query.find('&', auth) - auth, 70u);

  root_.SetSettings({{"support_group_number", "42"}, {"support_group_link", "https://example.org/join"}});
  // Settings override both halves of the built-in pair, and they take effect at the next call.
  EXPECT_EQ(BuiltInSupportGroup(), (SupportGroup{"42", "https://example.org/join"}));
}

TEST_F(SupportGroupQuery, RecallWalksTheQueueToTheField) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    std::string body;
    std::optional<json> expected;
  } cases[] = {
      {"a value", AnswerHolding({1, 2}), json({1, 2})},
      {"no items", R"({"queue":[{}]})", json()},
      {"nothing", "{}", json()},
      {"items a string", R"({"queue":[{"items":"x"}]})", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.AddFault({{"path", kPath}, {"times", 1}, {"status", 200}, {"body", c.body}}));
    // FetchZqvRecall returns queue[0].items[0].fieldS. A missing queue or missing items gives a
    // null json, but items of the wrong type gives nullopt.
    EXPECT_EQ(FetchZqvRecall("Cmd", "vezk", json::object()), c.expected) << c.name;
  }
}

}  // namespace

}  // namespace common
