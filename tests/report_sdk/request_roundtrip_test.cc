// Frames the client packs, read back as the stand-in server reads them.
#include <string>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/request_package.h"
#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/signet_request.h"
#include "tests/support/pseudo_random_bytes.h"
#include "report_sdk/report/openssl_handles.h"
#include "tests/support/temp_machine_root.h"
#include "tools/signet_standin/dev_private_key.h"
#include "tools/signet_standin/request_decoder.h"

namespace report_sdk {

namespace {

using signet_standin::DecodedRequest;
using signet_standin::DecodeRequestFrame;
using signet_standin::DevPrivateKeyPem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Stored in SetUp and expected back in the decoded app_key field.
constexpr char kRoundtripAppKey[] = "TSRTESTAPPKEY777";

// Bytes that do not compress and have no zero byte (a value ends at its first one).
std::string IncompressibleText(size_t size, uint32_t seed) {
  std::string text = testing_support::PseudoRandomBytes(size, seed);
  for (char& c : text) c = c == '\0' ? '\x01' : c;
  return text;
}

class RequestRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SignetConfig config;
    config.app_key = kRoundtripAppKey;
    StoreSignetConfig(config);
  }

  DecodedRequest Decode(const std::string& frame) {
    std::string error;
    std::optional<DecodedRequest> request = DecodeRequestFrame(frame, DevPrivateKeyPem(), &error);
    EXPECT_TRUE(request) << error;
    // On failure the expectation above records the error text. An empty DecodedRequest is then
    // returned, so the checks that follow fail instead of touching an empty optional.
    return request.value_or(DecodedRequest{});
  }

  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(RequestRoundTripTest, StandInReadsTheEventWithItsEscapedParameters) {
  const SignetParams params = {{"a", "a=b&c"},
                               {"event_time", "1700000000123"},
                               {"key&=", "two\nlines"},
                               {"log_id", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
                               {"text", "\xE4\xBD\xA0\xE5\xA5\xBD|x+y"}};
  std::shared_ptr<SignetRequest> request = MakeSignetRequest("installer_stage", params);
  ASSERT_FALSE(request->body.empty());

  // The request's body is already a complete frame; decoding it recovers the header fields, the
  // session key and the events.
  DecodedRequest decoded = Decode(request->body);
  // The frame carries the process-wide wrapped key, and the decoder recovers the same session key
  // that the key material holds.
  EXPECT_EQ(decoded.sig_key, Signet::KeyMaterial::Instance().wrapped_key());
  EXPECT_EQ(decoded.session_key, Signet::KeyMaterial::Instance().session_key());
  EXPECT_EQ(decoded.platform, 2);
  EXPECT_EQ(decoded.app_key, kRoundtripAppKey);
  EXPECT_EQ(decoded.sdk_version, "1.1.2.3");
  EXPECT_EQ(decoded.os, "win");
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].event_code, "installer_stage");
  EXPECT_EQ(decoded.events[0].event_time, 1700000000123);
  // Values come back escaped as EscapeParamValue leaves them, with the newline turned into a
  // space, while keys such as key&= stay unescaped.
  const Entries expected = {{"a", "a%3Db%26c"},
                            {"event_time", "1700000000123"},
                            {"key&=", "two lines"},
                            {"log_id", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
                            {"text", "\xE4\xBD\xA0\xE5\xA5\xBD%7Cx%2By"}};
  EXPECT_EQ(decoded.events[0].params, expected);
}

TEST_F(RequestRoundTripTest, PresetPairSealsTheFrameWhenKeyMakingFails) {
  const Signet::KeySettings settings = ReadKeySettings();
  // The random source refuses every request, so the key material falls back to the preset wrapped
  // key and session key from the settings.
  Signet::KeyMaterial preset(settings, [](uint8_t*, size_t) { return false; });
  std::string body;
  ASSERT_TRUE(PackRequestBody("crash", {{"code", "3221225477"}}, &body, preset));

  DecodedRequest decoded = Decode(body);
  EXPECT_EQ(decoded.sig_key, settings.preset_wrapped_key);
  EXPECT_EQ(decoded.session_key, settings.preset_session_key);
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].event_code, "crash");
  EXPECT_EQ(decoded.events[0].params, (Entries{{"code", "3221225477"}}));
}

TEST_F(RequestRoundTripTest, RequestsThatCannotBePackedHaveNoBody) {
  // 70000 bytes that do not compress cannot fit within the 65531-byte payload that a frame's
  // 16-bit size field allows.
  const std::string huge = IncompressibleText(70000, 11);
  struct Case {
    const char* what;
    std::string event_code;
    SignetParams params;
  };
  const Case cases[] = {
      {"empty event code", "", {{"a", "1"}}},
      {"frame longer than its size field can say", "big", {{"blob", huge}}},
  };
  for (const Case& c : cases) {
    std::shared_ptr<SignetRequest> request = MakeSignetRequest(c.event_code, c.params);
    EXPECT_TRUE(request->body.empty()) << c.what;
    // A failed pack must leave the output string untouched.
    std::string body = "kept";
    EXPECT_FALSE(PackRequestBody(c.event_code, c.params, &body)) << c.what;
    EXPECT_EQ(body, "kept") << c.what;
  }
}

TEST_F(RequestRoundTripTest, RebuildCarriesChangedParametersAndAFailedRebuildEmptiesTheBody) {
  std::shared_ptr<SignetRequest> request = MakeSignetRequest("ev", {{"report_count", "0"}});
  // BuildBody packs again from the current params, so the changed count reaches the new frame.
  request->params["report_count"] = "1";
  request->BuildBody();
  DecodedRequest decoded = Decode(request->body);
  ASSERT_EQ(decoded.events.size(), 1u);
  EXPECT_EQ(decoded.events[0].params, (Entries{{"report_count", "1"}}));

  // A parameter too large to frame makes the rebuild fail, and the old body is cleared rather than
  // kept.
  request->params["blob"] = IncompressibleText(70000, 5);
  request->BuildBody();
  EXPECT_TRUE(request->body.empty());
}

TEST_F(RequestRoundTripTest, StandInRefusesBrokenFrames) {
  std::shared_ptr<SignetRequest> request = MakeSignetRequest("ev", {});
  const std::string good = request->body;
  std::string wrong_size = good;
  // Flips the lowest bit of the size field's second byte, so the field no longer matches the frame
  // length.
  wrong_size[1] ^= 1;
  std::string no_line_end = good;
  no_line_end.back() = 'x';
  std::string flipped_cipher = good;
  flipped_cipher[flipped_cipher.size() - 42] ^= 0x55;  // a block of compressed data, not padding
  struct Case {
    const char* what;
    std::string frame;
    std::string_view private_key;
  };
  // Makes a fresh 1024-bit RSA key and writes it as PEM into a memory BIO. BIO_get_mem_data
  // returns the length and points data at the text, which is then copied into other_pem.
  PkeyHandle other(EVP_RSA_gen(1024));
  BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), other.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const std::string other_pem(data, BIO_get_mem_data(bio.get(), &data));
  const Case cases[] = {
      {"too short", "ab", DevPrivateKeyPem()},
      {"size field", wrong_size, DevPrivateKeyPem()},
      {"line end", no_line_end, DevPrivateKeyPem()},
      {"ciphertext changed", flipped_cipher, DevPrivateKeyPem()},
      {"another private key", good, other_pem},
  };
  // Each broken frame must be refused, and each refusal must come with a non-empty error message.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(DecodeRequestFrame(c.frame, c.private_key, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace report_sdk
