#include "src/config/url_query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <regex>

namespace config {

namespace {

using Query = std::map<std::string, std::string>;

Query Sorted(const UrlParts& parts) { return Query(parts.query.begin(), parts.query.end()); }

// The splitting written with the two expressions it is defined by; usable on short texts only
// (the library's matcher recurses once per character).
UrlParts ByExpressions(const std::string& url) {
  static const std::regex base("(.+)\\?");
  static const std::regex pair("([^?&=]+)=([^?&]*)");
  UrlParts parts;
  std::smatch m;
  if (std::regex_search(url, m, base)) parts.base = m[1];
  std::string rest = url;
  while (std::regex_search(rest, m, pair)) {
    parts.query[m[1]] = m[2];
    rest = m.suffix();
  }
  return parts;
}

TEST(UrlQuery, BaseAndPairs) {
  struct Case {
    std::string url;
    std::string base;
    Query query;
  };
  const Case cases[] = {
      {"lumora://install?rid=12&appid=com.x", "lumora://install", {{"rid", "12"}, {"appid", "com.x"}}},
      {"lumora://install?appid=com.x", "lumora://install", {{"appid", "com.x"}}},
      {"lumora://install?rid=1&rid=2", "lumora://install", {{"rid", "2"}}},
      {"lumora://install?rid=a%20b+c", "lumora://install", {{"rid", "a%20b+c"}}},  // nothing decoded
      {"plain text", "", {}},
      {"", "", {}},
      // Pairs before the "?" count; a key runs back to the start or the nearest "?", "&" or "=".
      {"lumora://rid=7/p?x=1", "lumora://rid=7/p", {{"lumora://rid", "7/p"}, {"x", "1"}}},
      {"a://h/p&rid=7?x=1", "a://h/p&rid=7", {{"rid", "7"}, {"x", "1"}}},
      // Two "?": the base ends before the last.
      {"a://h?x=1?y=2", "a://h?x=1", {{"x", "1"}, {"y", "2"}}},
      {"?rid=1", "", {{"rid", "1"}}},  // no "?" after the first character
      {"a?", "a", {}},
      {"a?b=c=d&e", "a", {{"b", "c=d"}}},
      {"a?=1&&k=&=v", "a", {{"k", ""}}},
      {"line1?x\nk=3", "line1", {{"x\nk", "3"}}},  // a key may hold a line break, the base may not
      {"\nab?c", "ab", {}},
  };
  for (const Case& c : cases) {
    UrlParts parts = ParseUrlQuery(c.url);
    EXPECT_EQ(parts.base, c.base) << c.url;
    EXPECT_EQ(Sorted(parts), c.query) << c.url;
    UrlParts oracle = ByExpressions(c.url);
    EXPECT_EQ(oracle.base, c.base) << c.url;
    EXPECT_EQ(Sorted(oracle), c.query) << c.url;
  }
}

TEST(UrlQuery, AgreesWithTheExpressionsOnEveryShape) {
  std::mt19937 random(20240611);
  const std::string alphabet = "ab?&=\n\r%";
  for (int n = 0; n < 20000; ++n) {
    std::string url(random() % 14, ' ');
    for (char& ch : url) ch = alphabet[random() % alphabet.size()];
    UrlParts ours = ParseUrlQuery(url);
    UrlParts oracle = ByExpressions(url);
    ASSERT_EQ(ours.base, oracle.base) << testing::PrintToString(url);
    ASSERT_EQ(Sorted(ours), Sorted(oracle)) << testing::PrintToString(url);
  }
}

TEST(UrlQuery, LongTextsDoNotExhaustTheStack) {
  const std::string key(1 << 20, 'k');
  const std::string url = "lumora://" + std::string(1 << 20, 'p') + "?" + key + "=v&rid=" + std::string(1 << 20, '9');
  UrlParts parts = ParseUrlQuery(url);
  EXPECT_EQ(parts.base.size(), 9u + (1u << 20));
  ASSERT_EQ(parts.query.count(key), 1u);
  EXPECT_EQ(parts.query[key], "v");
  EXPECT_EQ(parts.query["rid"].size(), 1u << 20);
}

}  // namespace

}  // namespace config
