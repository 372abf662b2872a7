// Child command lines from a map of options: "--name "value" " for each, in name order.
#pragma once

#include <map>
#include <string>

#include "platform/core/wide_text.h"

namespace base {

// The value in double quotes, escaped so that the Windows splitting rules give it back unchanged,
// and one blank after it; an empty value gives two double quotes and a blank.
platform::WString QuoteArgument(std::string_view value);
platform::WString QuoteArgumentW(platform::WStringView value);

platform::WString BuildCommandLine(const std::map<std::string, std::string>& options);
platform::WString BuildCommandLineW(const std::map<platform::WString, platform::WString>& options);

}  // namespace base
