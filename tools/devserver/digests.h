// Lower-case hex digests, computed on the server side independently of the clients' code.
#pragma once

#include <string>
#include <string_view>

namespace devserver {

std::string Md5Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

}  // namespace devserver
