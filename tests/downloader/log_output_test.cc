/*
 * Tests that `log_output` formats printf-style text and hands it to the log function whole, in a
 * single call, whatever its length. It also tests that a missing function or format produces no
 * call and no crash.
 */
#include "downloader/log_output.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LogOutput, TextsOfAnyLengthArriveWholeAndOnce) {
  std::vector<std::string> texts;
  shuttle::LogFunctor log = [&](const std::string& text) { texts.push_back(text); };
  // The lengths straddle 1024 and 2048, where a fixed-size buffer would need to grow.
  for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
    texts.clear();
    const std::string url(length, 'u');
    shuttle::log_output(log, "URL: %s.\n", url.c_str());
    ASSERT_EQ(texts.size(), 1u) << length;
    EXPECT_EQ(texts[0], "URL: " + url + ".\n") << length;
  }
  texts.clear();
  // This mixes an int, a 64-bit value and a 3000-character string in one long line.
  shuttle::log_output(log, "Slice<%d>, Range: %lld-%s.\n", 3, 1234567890123LL, std::string(3000, 'x').c_str());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Slice<3>, Range: 1234567890123-" + std::string(3000, 'x') + ".\n");
}

TEST(LogOutput, WithoutAFunctionOrAFormatNothingHappens) {
  // An empty `LogFunctor` must be skipped, not called.
  shuttle::log_output(shuttle::LogFunctor(), "File size: %lld.\n", 5LL);
  int calls = 0;
  const char* no_format = nullptr;
  shuttle::log_output([&](const std::string&) { ++calls; }, no_format);
  EXPECT_EQ(calls, 0);
}

}  // namespace
