/*
 * Builds child-process command lines from option maps. Each name gets "--" and a blank, and each
 * value is quoted by the platform and followed by a blank, so {"a": "x"} gives --a "x" with a
 * trailing blank. std::map iteration fixes the name order, and the narrow form converts UTF-8 to
 * UTF-16 first.
 */
#include "base/command_line_builder.h"

#include "base/text_conv.h"
#include "platform/core/process_env.h"

namespace base {

using platform::WString;
using platform::WStringView;

WString QuoteArgumentW(WStringView value) { return platform::QuoteArgumentAlways(value) + u" "; }

WString QuoteArgument(std::string_view value) { return QuoteArgumentW(Utf8ToWide(value)); }

WString BuildCommandLine(const std::map<std::string, std::string>& options) {
  WString line;
  for (const auto& [name, value] : options) line += u"--" + Utf8ToWide(name) + u" " + QuoteArgument(value);
  return line;
}

WString BuildCommandLineW(const std::map<WString, WString>& options) {
  WString line;
  for (const auto& [name, value] : options) line += u"--" + name + u" " + QuoteArgumentW(value);
  return line;
}

}  // namespace base
