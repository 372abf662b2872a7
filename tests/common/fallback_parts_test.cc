// The fallback client's pure pieces: URL splitting, the proxy a proxy list names, and what it reads
// out of a response's headers and body.
#include <gtest/gtest.h>

#include <limits>

#include "common/portable/webclient/fallback_text.h"
#include "common/portable/webclient/fallback_url.h"
#include "common/portable/webclient/named_proxy.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

using web_client::CrackedUrl;
using web_client::ProxyAddress;

TEST(FallbackUrl, SplitsWebUrlsAndRefusesTheRest) {
  // Refused cases fill in only url and splits. The remaining fields stay zero or null and are
  // never read, because the loop continues before reaching them.
  struct Case {
    const char16_t* url;
    bool splits;
    bool secure;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {u"https://api.example.com/v3/x?a=1", true, true, "api.example.com", 443, "/v3/x?a=1"},
      {u"HTTP://127.0.0.1:8080", true, false, "127.0.0.1", 8080, "/"},
      {u"http://host?q=1#frag", true, false, "host", 80, "/?q=1"},
      {u"ftp://host/file", false},
      {u"https://user@host/", false},
      {u"https://host:0/", false},
      {u"https://host:65536/", false},
      {u"https://host:80a/", false},
      {u"https:///path", false},
      {u"https://host/a\r\nX-Evil: 1", false},
  };
  // The table shows the rules. The scheme matches in any case. A missing port becomes 443 or 80 by
  // scheme, and a missing path becomes "/". The fragment is dropped while the query is kept. User
  // info, port 0, ports above 65535, ports with non-digits, an empty host and CR/LF in the path
  // are all refused.
  for (const Case& c : cases) {
    const std::optional<CrackedUrl> url = web_client::CrackUrl(c.url);
    // This is ASSERT rather than EXPECT, because reading url-> after a refusal would dereference
    // an empty optional.
    ASSERT_EQ(url.has_value(), c.splits) << platform::Utf16ToUtf8(c.url);
    if (!c.splits) continue;
    EXPECT_EQ(url->secure, c.secure);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
  // The host and the path have the stack's limits.
  EXPECT_TRUE(web_client::CrackUrl(u"https://" + platform::WString(260, u'h') + u"/"));
  // A host of 260 characters splits and one of 261 does not. A path of 1300 characters, counting
  // its leading '/', splits and one of 1301 does not.
  EXPECT_FALSE(web_client::CrackUrl(u"https://" + platform::WString(261, u'h') + u"/"));
  EXPECT_TRUE(web_client::CrackUrl(u"https://h/" + platform::WString(1299, u'p')));
  EXPECT_FALSE(web_client::CrackUrl(u"https://h/" + platform::WString(1300, u'p')));
}

TEST(NamedProxy, PicksTheEntryForTheSchemeUnlessBypassed) {
  const CrackedUrl secure{true, "api.example.com", 443, "/"};
  const CrackedUrl plain{false, "intranet", 80, "/"};
  // url is a reference, so the secure and plain values above must outlive the table.
  struct Case {
    const char* name;
    const CrackedUrl& url;
    const char16_t* proxies;
    const char16_t* bypass;
    std::optional<ProxyAddress> expected;
  } cases[] = {
      {"one for all", secure, u"proxy.lan:3128", u"", ProxyAddress{"proxy.lan", 3128}},
      {"no port", secure, u"proxy.lan", u"", ProxyAddress{"proxy.lan", 80}},
      {"per scheme", secure, u"http=a:1;https=b:2", u"", ProxyAddress{"b", 2}},
      {"per scheme, plain", plain, u"http=a:1 https=b:2", u"", ProxyAddress{"a", 1}},
      {"other scheme only", secure, u"http=a:1", u"", std::nullopt},
      {"with a scheme prefix", secure, u"http://p.lan:8080/", u"", ProxyAddress{"p.lan", 8080}},
      {"a bad port skipped", secure, u"a:99999;b:3", u"", ProxyAddress{"b", 3}},
      {"bypassed by pattern", secure, u"p:1", u"*.EXAMPLE.com", std::nullopt},
      {"pattern not matching", secure, u"p:1", u"*.example.org", ProxyAddress{"p", 1}},
      {"local names bypassed", plain, u"p:1", u"<local>", std::nullopt},
      {"a dotted name is not local", secure, u"p:1", u"<local>", ProxyAddress{"p", 1}},
      {"empty list", secure, u"", u"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases show the rules. An entry without a port takes 80. scheme=host:port entries may be
    // separated by ';' or a space, and only the entry for the target's scheme counts. A scheme
    // prefix and a trailing slash are stripped. An entry with a port above 65535 is skipped in
    // favour of the next one. Bypass patterns match in any case with '*'. <local> bypasses only
    // hosts without a dot.
    EXPECT_EQ(web_client::ProxyFor(c.url, c.proxies, c.bypass), c.expected) << c.name;
  }
}

TEST(FallbackText, ReadsCharsetAndLengthAsSpelt) {
  const platform::WString headers =
      u"HTTP/1.1 200 OK\r\ncontent-length: 99\r\nContent-Type: text/html; charset=GBK;x\r\nContent-Length: 1234\r\n\r\n";
  // The charset value ends at the ';' after it, so "GBK;x" gives GBK.
  EXPECT_EQ(web_client::CharsetOf(headers), u"GBK");
  // Case-sensitive: the lower-case header name does not count.
  EXPECT_EQ(web_client::ContentLengthOf(headers), 1234u);
  // An empty charset value reads as an empty string, and a head with no Content-Length reads as 0.
  EXPECT_EQ(web_client::CharsetOf(u"Content-Type: text/plain; charset=\r\n"), u"");
  EXPECT_EQ(web_client::ContentLengthOf(u"HTTP/1.1 200 OK\r\n\r\n"), 0u);
  // Lengths beyond 2 GiB stay what they are; only a 64-bit overflow is clamped.
  EXPECT_EQ(web_client::ContentLengthOf(u"Content-Length: 5000000000\r\n"), 5000000000u);
  EXPECT_EQ(web_client::ContentLengthOf(u"Content-Length: 99999999999999999999999\r\n"),
            std::numeric_limits<uint64_t>::max());
}

TEST(FallbackText, DecodesByCharsetUpToTheFirstZero) {
  // The root must exist before BodyText runs, because the GBK case decodes through the code page
  // it sets.
  testing_support::TempMachineRoot root;  // its ANSI code page: 936
  const std::string gbk_hello = "\xc4\xe3\xba\xc3";  // 你好 in the default ANSI code page (936)
  struct Case {
    const char* name;
    std::string body;
    const char16_t* charset;
    const char16_t* text;
  } cases[] = {
      {"utf-8", "\xe4\xbd\xa0\xe5\xa5\xbd", u"utf-8", u"你好"},
      {"UTF-8 in any case", "\xe4\xbd\xa0", u"UTF-8", u"你"},
      {"ANSI code page", gbk_hello, u"GBK", u"你好"},
      {"ends at zero", std::string("ab\0cd", 5), u"utf-8", u"ab"},
  };
  for (const Case& c : cases) {
    // "utf-8" is recognised in any letter case, and GBK text decodes through the machine's ANSI
    // code page. Decoding stops at the first zero byte, so the five bytes "ab\0cd" give just "ab".
    EXPECT_EQ(web_client::BodyText(c.body, c.charset), c.text) << c.name;
  }
}

}  // namespace

}  // namespace common
