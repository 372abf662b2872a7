// Links that come from outside the program (a service's answer, the settings) and are opened with
// the shell's "open" verb. That verb runs a program named by a path with the installer's rights, so
// only web addresses are opened.
#pragma once

#include <string_view>

#include "platform/core/wide_text.h"

namespace common {

// An http or https URL (the scheme in any letter case) without blanks or control characters.
bool IsWebLink(std::string_view link);

// Opens a web link with the shell's "open" verb, shown normally and not waited for; anything else
// is refused with a log line that leaves the link out: a link may carry a token.
void OpenWebLink(platform::WStringView link);

}  // namespace common
