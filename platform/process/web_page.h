// Opening a web page: the shell's "open" of an http or https address. Where a desktop session is
// present the desktop's opener (settings.json "url_opener", default /usr/bin/xdg-open) is started
// with the address as its one argument and not waited for; otherwise, or when no opener can be run,
// the address is recorded in the machine root's opened_urls.jsonl, one JSON line a page:
//   {"url": "https://...", "process_id": 4242, "time_ms": 1711548309042}
// which tests and the admin tool read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// 0 once the page is opened or recorded; 1155 for any other scheme (file:, mailto:...), 87 for an
// address with a control character or blank in it or nothing after the scheme.
uint32_t OpenWebPage(std::string_view url);

struct OpenedWebPage {
  std::string url;
  uint32_t process_id = 0;
  long long time_ms = 0;
};
// The recorded pages, oldest first.
std::vector<OpenedWebPage> RecordedWebPages();
std::string WebPageRecordPath();

}  // namespace platform
