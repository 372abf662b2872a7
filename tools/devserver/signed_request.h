// The checks every signed service POST must pass, on the raw body bytes as they arrived.
//
// "vezk" (the service queries): Ual-Access-Businessid "vezk", nonce 100000..132767 and
// Ual-Access-Requestid = "<guid>-<timestamp>". "pc_zqv" (the install-source query): business id
// "pc_zqv", nonce 0..32767, an explicit Content-Length and no request id. Both: Content-Type
// "application/json", a 32-digit lower-case hex guid, a decimal timestamp near the server's time,
// every signed header once, and Ual-Access-Signature = md5(body, timestamp, key, nonce) in
// lower-case hex with the numbers exactly as the headers spell them.
#pragma once

#include <string>

#include <httplib.h>

#include "tools/devserver/config.h"

namespace devserver {

enum class SigningFamily { kUnsigned, kVezk, kPcZqv };

// "ok", or what failed: "missing:<header>", "repeated:<header>", "businessid", "content_type",
// "content_length", "guid", "timestamp", "nonce", "requestid" or "signature".
std::string CheckSignedRequest(const httplib::Request& request, SigningFamily family, const DevserverConfig& config,
                               long long now_ms);

}  // namespace devserver
