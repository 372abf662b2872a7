// The private half of the development key pair whose public half is the client's default server key.
#pragma once

#include <string_view>

namespace signet_standin {

std::string_view DevPrivateKeyPem();

}  // namespace signet_standin
