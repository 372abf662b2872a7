#include <fmt/format.h>

#include "base/registry.h"
#include "base/strings.h"

namespace base {

using platform::WString;
using platform::WStringView;

bool RegisterUrlProtocol(WStringView scheme, WStringView description, WStringView program_path) {
  const WString key(scheme);
  const WString path(program_path);
  const auto hkcr = reg::Hive::kClassesRoot;
  // Each write is attempted even after a failure: a partly registered scheme beats none.
  bool ok = reg::SetString(hkcr, key, u"", description);
  ok &= reg::SetString(hkcr, key, u"URL Protocol", path);
  ok &= reg::SetString(hkcr, key + u"\\DefaultIcon", u"", path + u",1");
  ok &= reg::SetString(hkcr, key + u"\\shell", u"", u"");  // an empty name and text only create the key
  ok &= reg::SetString(hkcr, key + u"\\shell\\open", u"", u"");
  ok &= reg::SetString(hkcr, key + u"\\shell\\open\\command", u"", u"\"" + path + u"\" \"%1\"");
  return ok;
}

}  // namespace base
