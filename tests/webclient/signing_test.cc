// The signature, the runtime generator behind the nonces, and the signed header set.
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/runtime_random.h"
#include "common/portable/webclient/signed_headers.h"
#include "probe/machine_guid.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

using web_client::HeaderMap;

// Each case pins the exact lowercase hex digest for one body, millisecond timestamp, key and
// nonce. Any change to how MakeSignature joins the four values, formats the numbers or cases the
// digest breaks at least one row.
TEST(Signature, IsTheLowerHexMd5OfBodyTimestampKeyAndNonceWithoutSeparators) {
  struct Case {
    const char* body;
    uint64_t timestamp;
    const char* key;
    uint32_t nonce;
    const char* want;
  } cases[] = {
      // An empty body: the hashed text begins with the timestamp.
      {"", 1700000000000, "3f9a6c1e8b2d4f70a5c3e9b17d2f6a48", 100000, "ce9d765180636e02326b207577547b16"},
      {R"({"a":1})", 1700000000000, "3f9a6c1e8b2d4f70a5c3e9b17d2f6a48", 132767, "ef93e578b900cdfb781b9422c064c084"},
      {"abc", 1, "key", 0, "26ff068c99a543e2d268713adae563fe"},
  };
  for (const Case& c : cases) {
    // The body goes into the failure message so that a mismatch names its row; the first row's
    // body prints as nothing.
    EXPECT_EQ(web_client::MakeSignature(c.body, c.timestamp, c.key, c.nonce), c.want) << c.body;
  }
}

// The generator's state is per thread: one part checks where an unseeded thread starts, the other
// that seeding on one thread leaves another untouched.
TEST(RuntimeRandom, FollowsTheRuntimesSequencePerThread) {
  // A thread that never seeded starts as if seeded with 1.
  std::vector<int32_t> fresh;
  // A new thread is used so that no seeding done earlier on the test's own thread can shift the
  // start; join finishes the vector before it is compared.
  std::thread([&] {
    for (int i = 0; i < 3; ++i) fresh.push_back(web_client::RuntimeRand());
  }).join();
  // An exact match ties RuntimeRand to the runtime's own algorithm; for seed 1 the first three
  // draws must be 41, 18467, 6334.
  EXPECT_EQ(fresh, (std::vector<int32_t>{41, 18467, 6334}));

  web_client::RuntimeSrand(1700000000);
  // Another thread's reseed leaves this thread's sequence alone.
  std::thread([] { web_client::RuntimeSrand(7); }).join();
  // These are the draws that follow seed 1700000000. Had the other thread's seed of 7 reached this
  // thread, both values would differ.
  EXPECT_EQ(web_client::RuntimeRand(), 28462);
  EXPECT_EQ(web_client::RuntimeRand(), 1027);
}

class SignedHeaders : public ::testing::Test {
 protected:
  // Init sets up the product instance, so the settings and machine id come from the temporary
  // machine root that root_ holds for the test's life.
  SignedHeaders() { base::MultiInst::Instance().Init(u"Tessaro"); }
  testing_support::TempMachineRoot root_;
};

TEST_F(SignedHeaders, FillTheSevenEntriesThatVerify) {
  // MakeSignedHeaders reads its key from these settings; the same literal recomputes the expected
  // signature at the end.
  root_.SetSettings({{"request_signing_key", "00112233445566778899aabbccddeeff"}});
  // Keys carry their trailing ": " as the map stores them. The preset nonce must be overwritten,
  // while X-Other must survive untouched.
  HeaderMap headers = {{"X-Other: ", "kept"}, {"Ual-Access-Nonce: ", "replaced"}};
  const std::string body = R"({"source_id":"abc"})";
  // Reading the clock before and after the call bounds the window the Timestamp header has to fall
  // in.
  const uint64_t before = web_client::SystemTimeMs();
  web_client::MakeSignedHeaders(body, headers);
  const uint64_t after = web_client::SystemTimeMs();

  std::vector<std::string> keys;
  for (const auto& [key, value] : headers) keys.push_back(key);
  // Byte order of the keys: the order the lines go out in.
  EXPECT_EQ(keys, (std::vector<std::string>{"Content-Type: ", "Ual-Access-Businessid: ", "Ual-Access-Guid: ",
                                            "Ual-Access-Nonce: ", "Ual-Access-Requestid: ", "Ual-Access-Signature: ",
                                            "Ual-Access-Timestamp: ", "X-Other: "}));
  EXPECT_EQ(headers["X-Other: "], "kept");
  EXPECT_EQ(headers["Content-Type: "], "application/json");
  EXPECT_EQ(headers["Ual-Access-Businessid: "], "vezk");
  const std::string guid = headers["Ual-Access-Guid: "];
  EXPECT_EQ(guid, base::vezk_guid::GetMachineGuid());
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{32}"))) << guid;
  const uint64_t timestamp = std::stoull(headers["Ual-Access-Timestamp: "]);
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  // Requestid is the guid, a hyphen and the decimal timestamp; a timestamp of 1700000000000 would
  // end it in "-1700000000000".
  EXPECT_EQ(headers["Ual-Access-Requestid: "], guid + "-" + std::to_string(timestamp));
  const uint32_t nonce = static_cast<uint32_t>(std::stoul(headers["Ual-Access-Nonce: "]));
  // The bounds match the first signature table's nonces: 100000 and 100000 + 32767.
  EXPECT_GE(nonce, 100000u);
  EXPECT_LE(nonce, 132767u);
  // Recomputing from the header's own timestamp and nonce ties it to MakeSignature instead of to a
  // fixed digest.
  EXPECT_EQ(headers["Ual-Access-Signature: "],
            web_client::MakeSignature(body, timestamp, "00112233445566778899aabbccddeeff", nonce));
}

TEST_F(SignedHeaders, TwoSigningsInOneSecondShareTheNonce) {
  // The generator is reseeded with the current second each time; retried until both signings
  // fall into one second.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Fresh maps on each attempt, so no entry from a retried attempt can carry over.
    HeaderMap first, second;
    web_client::MakeSignedHeaders("a", first);
    web_client::MakeSignedHeaders("b", second);
    const uint64_t first_ms = std::stoull(first["Ual-Access-Timestamp: "]);
    const uint64_t second_ms = std::stoull(second["Ual-Access-Timestamp: "]);
    // Milliseconds divided by 1000 give the second, so 1700000000999 and 1700000001000 land in
    // different seconds and the loop retries.
    if (first_ms / 1000 != second_ms / 1000) continue;
    EXPECT_EQ(first["Ual-Access-Nonce: "], second["Ual-Access-Nonce: "]);
    // Same nonce but different bodies, so the signatures must still differ.
    EXPECT_NE(first["Ual-Access-Signature: "], second["Ual-Access-Signature: "]);
    return;
  }
  FAIL() << "no two signings fell into one second";
}

TEST(CurlSlist, OneLinePerEntryInKeyOrder) {
  EXPECT_EQ(web_client::curl::MakeCurlSlist({}), nullptr);
  // Lines come out in byte order, so "A" sorts before "a". An empty value still yields "a: " with
  // its trailing space; an empty map gives a null list, not an empty node.
  web_client::curl::CurlSlist list = web_client::curl::MakeCurlSlist({{"b", "2"}, {"A", "1"}, {"a", ""}});
  std::vector<std::string> lines;
  for (curl_slist* item = list.get(); item; item = item->next) lines.push_back(item->data);
  EXPECT_EQ(lines, (std::vector<std::string>{"A: 1", "a: ", "b: 2"}));
}

}  // namespace

}  // namespace common
