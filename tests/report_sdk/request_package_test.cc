/*
 * Checks the bytes of an event package, the bytes of the packed request body, and the framing
 * around a payload. Before each fixture test a config with a known app key is stored, so the
 * package fields can be compared byte for byte. The event element is matched as a fixed head, then
 * eight bytes of event time, then a fixed tail. The body test compares the header that follows the
 * two-byte size field and checks the size of the encrypted part. The frame test walks payload
 * sizes across the largest one a 16-bit size field can hold.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "report_sdk/report/frame.h"
#include "report_sdk/report/request_package.h"
#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/tag_output_stream.h"
#include "tests/report_sdk/hex.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/temp_machine_root.h"

namespace report_sdk {

namespace {

using report_sdk_testing::Hex;
using report_sdk_testing::ToHex;

constexpr char kPackageAppKey[] = "TESTAPPKEY012345";

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads up to the first 8 bytes, most significant first; for example, bytes 00 00 00 00 00 00 01
// 00 give 256.
int64_t BigEndian64(std::string_view bytes) {
  uint64_t v = 0;
  for (unsigned char b : bytes.substr(0, 8)) v = v << 8 | b;
  return static_cast<int64_t>(v);
}

class RequestPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SignetConfig config;
    config.app_key = kPackageAppKey;
    StoreSignetConfig(config);
  }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(RequestPackageTest, EventRecordAndRequestPackageBytes) {
  const int64_t before = NowMs();
  // No event_time parameter is given, so the element's time must fall between the two clock
  // readings taken around the call.
  std::optional<RequestPackage> package = MakeEventPackage("x", {});
  const int64_t after = NowMs();
  ASSERT_TRUE(package);
  ASSERT_EQ(package->events.size(), 1u);
  const std::string element(package->events[0]);
  const std::string head = Hex("0A 06 00 16 00 26 00 36 01 78 4C 58 0C 6D 00 0C 73");
  const std::string tail = Hex("80 01 90 01 A6 00 0B");
  ASSERT_EQ(element.size(), head.size() + 8 + tail.size()) << ToHex(element);
  EXPECT_EQ(ToHex(element.substr(0, head.size())), ToHex(head));
  EXPECT_EQ(ToHex(element.substr(head.size() + 8)), ToHex(tail));
  const int64_t event_time = BigEndian64(std::string_view(element).substr(head.size()));
  EXPECT_GE(event_time, before);
  EXPECT_LE(event_time, after);

  TagOutputStream out;
  ASSERT_EQ(package->WriteFields(out), kTagOk);
  // The app key from SetUp, the version text and the event element appear verbatim between fixed
  // tag bytes.
  const std::string expected = Hex("00 02 16 10") + kPackageAppKey + Hex("26 00 36 07") + "1.1.2.3" + Hex("49 00 01") +
                               element + Hex("56 00 68 0C 76 00 86 00 96 00 A6 03") + "win";
  EXPECT_EQ(ToHex(out.bytes()), ToHex(expected));
}

TEST_F(RequestPackageTest, ParametersAreEscapedInKeyOrderAndKeysKeptAsTheyAre) {
  std::optional<RequestPackage> package =
      MakeEventPackage("ev", {{"b&=", "line\r\nbreak"}, {"a", "a=b&c"}, {"event_time", "12abc"}, {"z", "1+1|2%"}});
  ASSERT_TRUE(package);
  const std::string element(package->events[0]);
  TagOutputStream params;
  // The expected entries are appended in sorted key order, with values escaped as EscapeParamValue
  // leaves them.
  TagMap expected("string");
  expected.Append("a", "a%3Db%26c");
  // The CR and the LF each become a space, and the key itself is not escaped.
  expected.Append("b&=", "line  break");
  expected.Append("event_time", "12abc");
  expected.Append("z", "1%2B1%7C2%");
  params.WriteTextMap(expected, 5);
  EXPECT_NE(element.find(params.bytes()), std::string::npos) << ToHex(element);
  EXPECT_NE(element.find(Hex("70 0C")), std::string::npos) << "event time 12 is written as 8 bits at tag 7";
}

TEST_F(RequestPackageTest, FramePayloadStartsWithTheHeader) {
  std::string body;
  ASSERT_TRUE(PackRequestBody("x", {}, &body));
  const Signet::KeyMaterial& keys = Signet::KeyMaterial::Instance();
  ASSERT_EQ(keys.wrapped_key().size(), 172u);
  const std::string header = Hex("08 00 07") + Hex("06 0C") + "sdk_platform" + Hex("16 01") + "2" + Hex("06 09") +
                             "encr_type" + Hex("16 07") + "rsapost" + Hex("06 07") + "version" + Hex("16 02") + "v2" +
                             Hex("06 03") + "cmd" + Hex("16 0A") + "request_v2" + Hex("06 07") + "sig_key" +
                             Hex("16 AC") + keys.wrapped_key() + Hex("06 0B") + "kel_version" + Hex("16 03") + "3.0" +
                             Hex("06 0D") + "TYPE_COMPRESS" + Hex("16 01") + "2";
  ASSERT_GT(body.size(), 2 + header.size() + 3);
  EXPECT_EQ(ToHex(body.substr(2, header.size())), ToHex(header));
  // The two-byte size field, the header and four more bytes come before the ciphertext, and the
  // two-byte line end follows it.
  const size_t cipher_at = 2 + header.size() + 4;
  const size_t cipher_size = body.size() - cipher_at - 2;
  EXPECT_EQ(cipher_size % 16, 0u);
  ASSERT_LT(cipher_size, 128u) << "the narrowed count below assumes a small body";
  EXPECT_EQ(ToHex(body.substr(2 + header.size(), 4)), ToHex(Hex("1D 00 00") + std::string(1, char(cipher_size))));
}

TEST(RequestFrame, SizeFieldAndLineEnd) {
  struct Case {
    size_t payload;
    bool framed;
  };
  // A frame is the payload plus four bytes, and its size field holds the whole frame's length in
  // 16 bits. 65531 + 4 = 65535 still fits, but 65532 + 4 = 65536 does not, so payloads of that
  // size and larger get no frame.
  const Case cases[] = {{0, true}, {300, true}, {65531, true}, {65532, false}, {100000, false}};
  for (const Case& c : cases) {
    const std::string payload = testing_support::PseudoRandomBytes(c.payload, 7);
    std::optional<std::string> frame = FramePayload(payload);
    ASSERT_EQ(frame.has_value(), c.framed) << c.payload;
    if (!frame) continue;
    EXPECT_EQ(frame->size(), c.payload + 4);
    // The first two bytes, read most significant first, equal the frame's total length.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>((*frame)[0]) << 8 | static_cast<uint8_t>((*frame)[1])),
              frame->size());
    EXPECT_EQ(frame->substr(frame->size() - 2), "\r\n");
    EXPECT_EQ(PayloadOfFrame(*frame), payload);
  }
  // Input whose size field and line end do not fit its length yields no payload.
  EXPECT_FALSE(PayloadOfFrame("abc"));
}

}  // namespace report_sdk
