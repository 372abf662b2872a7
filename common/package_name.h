// App ids are Android package names; one that came from outside is checked before it names a file,
// a URL part or an argument.
#pragma once

#include <string_view>

namespace common {

// Dot-separated segments, each a letter followed by letters, digits or underscores; at most 255
// bytes. So it holds no separator, no "..", no blank and nothing to escape.
bool IsPackageName(std::string_view text);

}  // namespace common
