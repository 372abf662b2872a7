/*
 * A per-thread multiply-and-add generator whose output is bits 16 to 30 of its state.
 */
#include "common/portable/webclient/runtime_random.h"

namespace web_client {
namespace {

thread_local uint32_t state = 1;

}  // namespace

void RuntimeSrand(uint32_t seed) { state = seed; }

int32_t RuntimeRand() {
  // The unsigned arithmetic wraps modulo 2^32; from seed 1 the state becomes 2745024, which gives
  // 41.
  state = state * 214013u + 2531011u;
  return static_cast<int32_t>((state >> 16) & 0x7fff);
}

}  // namespace web_client
