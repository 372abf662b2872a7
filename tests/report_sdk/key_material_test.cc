/*
 * Tests Signet::KeyMaterial and the key settings it starts from. The defaults hold a public key
 * and a preset session key with its wrapped form. Each KeyMaterial makes a fresh session key of 16
 * upper-case hex digits from the random source it is given, then wraps it under the public key as
 * Base64. When the random source fails or the key is unusable, it keeps the preset pair instead.
 * UnwrapSessionKey with the matching private key checks each wrap and must refuse texts that
 * differ from a real client wrap, while Instance must build one shared object even for concurrent
 * first callers.
 */
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/base64.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/key_material.h"
#include "report_sdk/report/openssl_handles.h"
#include "tests/support/temp_machine_root.h"
#include "tools/signet_standin/dev_private_key.h"
#include "tools/signet_standin/session_key.h"

namespace report_sdk {

namespace {

using signet_standin::DevPrivateKeyPem;
using signet_standin::UnwrapSessionKey;

// Writes the public half of the key as PEM into a memory BIO, so the settings can be given keys of
// other sizes and types.
std::string PublicPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key);
  char* data = nullptr;
  // BIO_get_mem_data returns the length and points data into the BIO's own buffer, so the bytes
  // must be copied before bio is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, size);
}

// Lower-case digits fail the check; an empty string passes, because find_first_not_of then returns
// npos.
bool IsUpperHex(const std::string& text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// A random source that always reports failure, forcing KeyMaterial onto the preset pair.
bool FailingRandom(uint8_t*, size_t) { return false; }

// Base64 of the block raised to the public key's power as it is, with no padding added.
std::string RawRsaToBase64(const std::string& block, const std::string& public_key_pem) {
  BioHandle bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  PkeyHandle key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  PkeyContextHandle context(EVP_PKEY_CTX_new(key.get(), nullptr));
  // With RSA_NO_PADDING the input must be exactly as long as the modulus, so an output of the same
  // size fits; the caller passes 128 bytes.
  std::string out(block.size(), '\0');
  size_t size = out.size();
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(block.data()), block.size()) != 1) {
    // Any failed step gives an empty string instead of a wrap.
    return "";
  }
  return base::Base64Encode(out.data(), size);
}

class KeyMaterialTest : public ::testing::Test {
 protected:
  testing_support::TempMachineRoot root_;
  // Initialised after root_ in declaration order, so ReadKeySettings runs with the temporary
  // machine root already in place.
  const Signet::KeySettings defaults_ = ReadKeySettings();
};

}  // namespace

TEST_F(KeyMaterialTest, DefaultsAreTheDevelopmentPairAndItsPresetWrap) {
  EXPECT_EQ(defaults_.public_key_pem.size(), 268u);
  EXPECT_EQ(defaults_.preset_session_key.size(), 16u);
  EXPECT_TRUE(IsUpperHex(defaults_.preset_session_key));
  EXPECT_EQ(defaults_.preset_wrapped_key.size(), Signet::kWrappedKeySize);
  EXPECT_EQ(UnwrapSessionKey(defaults_.preset_wrapped_key, DevPrivateKeyPem()), defaults_.preset_session_key);
}

TEST_F(KeyMaterialTest, FreshPairIsSixteenHexDigitsWrappedForTheServer) {
  std::set<std::string> keys;
  // Three materials made in a row must give three different keys, which the set's size confirms at
  // the end.
  for (int i = 0; i < 3; ++i) {
    Signet::KeyMaterial material(defaults_, Signet::OpenSslRandomBytes);
    const std::string& key = material.session_key();
    EXPECT_EQ(key.size(), 16u);
    EXPECT_TRUE(IsUpperHex(key)) << key;
    EXPECT_NE(key, defaults_.preset_session_key);
    // 128 encrypted bytes make 4 × ceil(128 / 3) = 172 Base64 characters; the last group holds two
    // bytes, so only the final character is '=' and index 170 is data.
    ASSERT_EQ(material.wrapped_key().size(), 172u);
    EXPECT_EQ(material.wrapped_key().back(), '=');
    EXPECT_NE(material.wrapped_key()[170], '=');
    EXPECT_EQ(UnwrapSessionKey(material.wrapped_key(), DevPrivateKeyPem()), key);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 3u);
}

TEST_F(KeyMaterialTest, PresetPairStaysWhenAFreshOneCannotBeMade) {
  // An RSA key of 2048 bits wraps to 256 bytes, or 4 × ceil(256 / 3) = 344 characters, not the
  // expected 172; the EC key cannot wrap with RSA at all.
  PkeyHandle rsa2048(EVP_RSA_gen(2048));
  PkeyHandle ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(rsa2048 && ec);
  struct Case {
    const char* what;
    std::string public_key;
    bool random_works;
  };
  const Case cases[] = {
      {"no random bytes", defaults_.public_key_pem, false},
      {"public key unreadable", "-----BEGIN PUBLIC KEY-----\nbroken\n-----END PUBLIC KEY-----", true},
      {"public key of 2048 bits wraps to 344 characters", PublicPem(rsa2048.get()), true},
      {"public key not RSA", PublicPem(ec.get()), true},
  };
  for (const Case& c : cases) {
    Signet::KeySettings settings = defaults_;
    settings.public_key_pem = c.public_key;
    // Both arms are built as RandomBytes, so the conditional operator has a single type.
    Signet::KeyMaterial material(settings, c.random_works ? Signet::KeyMaterial::RandomBytes(Signet::OpenSslRandomBytes)
                                                          : Signet::KeyMaterial::RandomBytes(FailingRandom));
    EXPECT_EQ(material.session_key(), defaults_.preset_session_key) << c.what;
    EXPECT_EQ(material.wrapped_key(), defaults_.preset_wrapped_key) << c.what;
  }
}

TEST_F(KeyMaterialTest, OnlyTheWrapOfASessionKeyAsTheClientWritesItUnwraps) {
  // The standard Base64 alphabet: each character's index is its 6-bit value.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string& preset = defaults_.preset_wrapped_key;
  const std::string& pem = defaults_.public_key_pem;
  std::string at_for_a = preset;
  // '@' is outside the alphabet, yet the case marks the decoded bytes as equal to the preset's, so
  // only UnwrapSessionKey's own check on the text can refuse it.
  at_for_a.at(at_for_a.find('A')) = '@';
  // The last group holds two bytes in three characters: the third's two low bits belong to none.
  std::string spare_bits = preset;
  // The last character is '='; the one before it is the third of the final group. For 172
  // characters, that is index 170.
  const size_t last = preset.size() - 2;
  // Flipping the lowest bit of that character's 6-bit value changes only the two spare bits, since
  // 3 × 6 = 18 bits carry only 16 bits of data.
  spare_bits[last] = kAlphabet[std::string_view(kAlphabet).find(preset[last]) ^ 1];
  // A type 2 block whose filler never ends in a zero byte, so no key follows it.
  const std::string no_separator = std::string("\x00\x02", 2) + std::string(126, '\x5A');
  struct Case {
    const char* what;
    std::string wrapped;
    bool same_bytes;  // decodes to the preset wrap's bytes
  };
  const Case cases[] = {
      {"a character outside the alphabet", at_for_a, true},
      {"spare bits set in the last group", spare_bits, true},
      {"not below the modulus", base::Base64Encode(std::string(128, '\xFF').data(), 128), false},
      {"a block without a key wrap's padding", RawRsaToBase64(no_separator, pem), false},
      {"a wrap of 15 characters", Signet::RsaEncryptToBase64("29263DCE0F0E00C", pem), false},
      {"a wrap of 17 characters", Signet::RsaEncryptToBase64("29263DCE0F0E00CC0", pem), false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.same_bytes) {
      EXPECT_EQ(base::Base64Decode(c.wrapped), base::Base64Decode(preset));
    }
    if (!c.wrapped.empty()) {
      // Every case except the empty one has the length of a real wrap, so its refusal does not
      // rest on length alone.
      EXPECT_EQ(c.wrapped.size(), Signet::kWrappedKeySize);
    }
    EXPECT_EQ(UnwrapSessionKey(c.wrapped, DevPrivateKeyPem()), std::nullopt);
  }
  // Refused texts leave the true wrap unwrapping as before.
  EXPECT_EQ(UnwrapSessionKey(preset, DevPrivateKeyPem()), defaults_.preset_session_key);
}

TEST_F(KeyMaterialTest, ProcessMaterialIsMadeOnceForConcurrentFirstCallers) {
  std::vector<const Signet::KeyMaterial*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race on the first call and each records the address it got; equal addresses mean
  // one object was built.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &Signet::KeyMaterial::Instance(); });
  for (auto& t : threads) t.join();
  for (const auto* material : seen) EXPECT_EQ(material, seen[0]);
  // The shared object's wrap still unwraps to its own session key.
  EXPECT_EQ(UnwrapSessionKey(seen[0]->wrapped_key(), DevPrivateKeyPem()), seen[0]->session_key());
}

}  // namespace report_sdk
