// The C runtime's pseudo-random generator as the signing code relies on it: state kept per thread
// (a new thread starts as if seeded with 1), values 0 to 32767.
#pragma once

#include <cstdint>

namespace web_client {

void RuntimeSrand(uint32_t seed);
int32_t RuntimeRand();

}  // namespace web_client
