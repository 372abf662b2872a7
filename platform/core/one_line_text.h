// Outside text (a name that another account chose) as one of our lines shows it: it cannot end the
// line, speak to a terminal or pass for other text.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

// `text` with each byte written as \xNN where it belongs to a control character, to a character that
// shows nothing or changes how the rest of the line shows (every default-ignorable and every format
// character, and the line and paragraph separators), or to no whole UTF-8 character; a backslash is
// written \x5c, so that every \x in the line is an escape.
std::string OneLineText(std::string_view text);

// The characters besides the controls and the backslash that OneLineText writes byte by byte, as
// sorted ranges none of which overlaps or touches the next.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
std::span<const CodePointRange> HiddenCodePoints();

}  // namespace platform
