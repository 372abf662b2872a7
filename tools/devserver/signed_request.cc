/*
 * Checks a signed POST's headers and signature in a fixed order and returns the name of the first
 * failure, so a request with several problems reports only the earliest one. The family decides
 * the business id and the nonce range. It also decides whether Ual-Access-Requestid or
 * Content-Length is required. The caller passes now_ms, so the timestamp window can be tested with
 * a fixed clock.
 */
#include "tools/devserver/signed_request.h"

#include <regex>
#include <vector>

#include "tools/devserver/digests.h"

namespace devserver {
namespace {

// Digits only, with no sign or spaces, and at most max_digits of them; empty text fails.
bool IsDecimal(const std::string& text, size_t max_digits) {
  return !text.empty() && text.size() <= max_digits &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string CheckSignedRequest(const httplib::Request& request, SigningFamily family, const DevserverConfig& config,
                               long long now_ms) {
  if (family == SigningFamily::kUnsigned) return "unsigned";
  const bool vezk = family == SigningFamily::kVezk;
  std::vector<const char*> required = {"Content-Type", "Ual-Access-Businessid", "Ual-Access-Guid",
                                       "Ual-Access-Nonce", "Ual-Access-Signature", "Ual-Access-Timestamp"};
  // Vezk requires the request id, while pc_zqv requires an explicit Content-Length.
  required.push_back(vezk ? "Ual-Access-Requestid" : "Content-Length");
  for (const char* name : required) {
    // Every required header must appear exactly once, and that is settled before any value is
    // read.
    const size_t count = request.get_header_value_count(name);
    if (count == 0) return std::string("missing:") + name;
    if (count > 1) return std::string("repeated:") + name;
  }
  const auto header = [&](const char* name) { return request.get_header_value(name); };

  if (header("Ual-Access-Businessid") != (vezk ? "vezk" : "pc_zqv")) return "businessid";
  if (header("Content-Type") != "application/json") return "content_type";
  // The comparison is on exact decimal text, so "0042" fails for a 42-byte body.
  if (request.has_header("Content-Length") && header("Content-Length") != std::to_string(request.body.size())) {
    return "content_length";
  }
  const std::string guid = header("Ual-Access-Guid");
  if (!std::regex_match(guid, std::regex("[0-9a-f]{32}"))) return "guid";

  const std::string timestamp = header("Ual-Access-Timestamp");
  if (!IsDecimal(timestamp, 19)) return "timestamp";
  const long long stamped = std::stoll(timestamp);
  // With a tolerance of 300000 and now_ms 1000000, stamps from 700000 to 1300000 pass, bounds
  // included.
  if (stamped < now_ms - config.timestamp_tolerance_ms || stamped > now_ms + config.timestamp_tolerance_ms) {
    return "timestamp";
  }
  const std::string nonce = header("Ual-Access-Nonce");
  if (!IsDecimal(nonce, 10)) return "nonce";
  const long long value = std::stoll(nonce);
  // Vezk nonces must lie from 100000 to 132767 and pc_zqv nonces from 0 to 32767; IsDecimal has
  // already ruled out negatives.
  if (vezk ? (value < 100000 || value > 132767) : value > 32767) return "nonce";

  // For vezk, the id must equal the guid, a hyphen and the timestamp text as sent. For pc_zqv, its
  // mere presence fails.
  if (vezk ? header("Ual-Access-Requestid") != guid + "-" + timestamp : request.has_header("Ual-Access-Requestid")) {
    return "requestid";
  }
  // The digest covers the raw body followed by the timestamp, the key and the nonce exactly as
  // sent, so leading zeros in a header change it.
  if (header("Ual-Access-Signature") != Md5Hex(request.body + timestamp + config.signing_key + nonce)) return "signature";
  return "ok";
}

}  // namespace devserver
