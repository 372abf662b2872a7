// Outside text (a name that another account chose) as one of our lines shows it: it cannot end the
// line, speak to a terminal or pass for other text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with each byte written as \xNN where it belongs to a control character, to a direction or
// format control, or to no whole UTF-8 character.
std::string OneLineText(std::string_view text);

}  // namespace platform
