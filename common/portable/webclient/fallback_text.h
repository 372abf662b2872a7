// What the fallback client reads out of a response's header block, and how it turns a body into
// text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/wide_text.h"

namespace web_client {

// The first run of letters, digits, "-" and "_" after "charset=" (spelt exactly so); empty when
// there is none.
platform::WString CharsetOf(platform::WStringView raw_headers);

// The first run of digits after "Content-Length: " (spelt exactly so); 0 when there is none. A
// length beyond 64 bits reads as the largest one.
uint64_t ContentLengthOf(platform::WStringView raw_headers);

// The body as text: UTF-8 when the charset begins with "utf-8" in any case, otherwise the machine's
// ANSI code page; bad bytes become U+FFFD. The text ends at the body's first zero byte.
platform::WString BodyText(const std::string& body, platform::WStringView charset);

}  // namespace web_client
