#include "common/web_link.h"

#include "base/log.h"
#include "base/program_runner.h"

namespace common {

bool IsWebLink(std::string_view link) {
  const std::string lower = platform::ToLowerAscii(link);
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
  for (unsigned char c : link) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

void OpenWebLink(platform::WStringView link) {
  if (!IsWebLink(platform::Utf16ToUtf8(link))) {
    TLOG("refused to open a link that is no web address");
    return;
  }
  // Not waited for; a page that cannot be opened changes nothing else.
  uint32_t ignored = 0;
  base::ShellExecuteAndWait(link, u"", ignored, /*wait=*/false, u"", /*show=*/true, 0);
}

}  // namespace common
