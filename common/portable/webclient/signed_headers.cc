/*
 * Builds the signed header set. One millisecond timestamp feeds the seed, the request id, the
 * timestamp header and the signature, so all of them agree. The nonce from the reseeded generator
 * and the configured key also go into the signature.
 */
#include "common/portable/webclient/signed_headers.h"

#include <chrono>

#include <fmt/format.h>

#include "base/md5.h"
#include "common/portable/webclient/runtime_random.h"
#include "common/portable/webclient/web_settings.h"
#include "probe/machine_guid.h"

namespace web_client {

uint64_t SystemTimeMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

std::string MakeSignature(std::string_view body, uint64_t timestamp, std::string_view key, uint32_t nonce) {
  const std::string text = fmt::format("{}{}{}{}", body, timestamp, key, nonce);
  std::string digest = base::Md5Hex(text.data(), static_cast<int32_t>(text.size()));
  // Whatever case Md5Hex returns, the signature comes out as lower-case hex.
  for (char& c : digest) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return digest;
}

void MakeSignedHeaders(const std::string& body, HeaderMap& headers) {
  const uint64_t timestamp = SystemTimeMs();
  // Two calls within the same second reseed alike and therefore get the same nonce.
  RuntimeSrand(static_cast<uint32_t>(timestamp / 1000));
  // RuntimeRand stays below 32768, so the modulo never cuts anything and the nonce runs from
  // 100000 to 132767.
  const uint32_t nonce = static_cast<uint32_t>(RuntimeRand() % 900000 + 100000);
  const std::string signature = MakeSignature(body, timestamp, RequestSigningKey(), nonce);
  const std::string guid = base::vezk_guid::GetMachineGuid();

  headers["Ual-Access-Businessid: "] = kBusinessIdVezk;
  headers["Content-Type: "] = "application/json";
  headers["Ual-Access-Requestid: "] = fmt::format("{}-{}", guid, timestamp);
  headers["Ual-Access-Timestamp: "] = std::to_string(timestamp);
  headers["Ual-Access-Nonce: "] = std::to_string(nonce);
  headers["Ual-Access-Signature: "] = signature;
  headers["Ual-Access-Guid: "] = guid;
}

}  // namespace web_client
