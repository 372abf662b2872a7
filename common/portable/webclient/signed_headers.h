// The signed header set that every JSON request to the maker's services carries.
//
//   web_client::HeaderMap headers;
//   web_client::MakeSignedHeaders(body, headers);   // "Ual-Access-Signature: " -> "3e5a..."
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace web_client {

inline constexpr char kBusinessIdVezk[] = "vezk";

// Header name (or, in the free signing path, the name with its ": ") to value, in byte order of the
// names: the order the lines go out in.
using HeaderMap = std::map<std::string, std::string>;

// Milliseconds since 1970-01-01 UTC on the system clock.
uint64_t SystemTimeMs();

// The lower-case hex MD5 of body, timestamp, key and nonce written one after the other (numbers in
// decimal, no separators).
std::string MakeSignature(std::string_view body, uint64_t timestamp, std::string_view key, uint32_t nonce);

// Sets the seven entries of the "vezk" family, each key carrying its ": ": Businessid, Content-Type,
// Requestid (machine GUID "-" timestamp), Timestamp, Nonce (the runtime generator reseeded with the
// current second: 100000 to 132767), Signature and Guid. Other entries stay.
void MakeSignedHeaders(const std::string& body, HeaderMap& headers);

}  // namespace web_client
