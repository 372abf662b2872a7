// Word tests of the probes: whether a word occurs in a text, ASCII letters compared without case.
#pragma once

#include <string_view>

#include "platform/core/wide_text.h"

namespace probe {

// True when `word` occurs in `text` once both are lower-cased (A to Z only); an empty word occurs
// in every text.
bool ContainsIgnoreCase(std::string_view text, std::string_view word);
bool ContainsIgnoreCase(platform::WStringView text, platform::WStringView word);

}  // namespace probe
