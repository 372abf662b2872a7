// The nl80211 answers about wireless interfaces, read from answers in the kernel's layout: a host
// without Wi-Fi parses them as one with it would.
#include "platform/hardware/nl80211_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::Nl80211Interface;

// The fixture's messages by name.
std::map<std::string, std::vector<uint8_t>> Answers() {
  // Reads the fixture of named answers. The path is rooted at TESSARO_SOURCE_DIR, so the result
  // does not depend on the working folder.
  std::ifstream in(std::filesystem::path(TESSARO_SOURCE_DIR) / "tests" / "platform" / "hardware" / "fixtures" /
                   "nl80211_get_interface.txt");
  std::map<std::string, std::vector<uint8_t>> answers;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(": ");
    std::vector<uint8_t> bytes;
    // Each pair of hex digits after ": " becomes one byte; the i + 1 bound drops a lone trailing
    // digit.
    for (size_t i = colon + 2; i + 1 < line.size(); i += 2) bytes.push_back(std::stoi(line.substr(i, 2), nullptr, 16));
    answers[line.substr(0, colon)] = std::move(bytes);
  }
  return answers;
}

std::vector<uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Nl80211Interface, ReadsStationsFromTheKernelsAnswers) {
  const std::map<std::string, std::vector<uint8_t>> answers = Answers();
  // All eleven fixture answers must load, so a missing or misnamed entry fails here before any
  // case runs.
  ASSERT_EQ(answers.size(), 11u);
  struct Case {
    const char* answer;
    std::optional<Nl80211Interface> want;
  };
  // The largest SSID is two raw bytes then 30 characters, 32 bytes in all, compared as bytes
  // rather than text.
  const std::vector<uint8_t> max_ssid = [] {
    std::vector<uint8_t> ssid = {0xC3, 0x28};
    for (char c : std::string("cafe-") + std::string(25, 'x')) ssid.push_back(c);
    return ssid;
  }();
  // An idle station has no SSID (nullopt), while a hidden one has an empty SSID. Interfaces other
  // than stations, and broken messages, give no interface.
  const Case cases[] = {
      {"station-associated", Nl80211Interface{3, "wlp2s0", TextBytes("HomeNet")}},
      {"station-idle", Nl80211Interface{3, "wlp2s0", std::nullopt}},
      {"station-max-ssid", Nl80211Interface{4, "wlan0", max_ssid}},
      {"station-long-ssid", Nl80211Interface{4, "wlan0", TextBytes(std::string(32, 'n'))}},
      {"station-hidden-ssid", Nl80211Interface{5, "wlan1", std::vector<uint8_t>{}}},
      {"access-point", std::nullopt},
      {"p2p-device", std::nullopt},
      {"short-index", std::nullopt},
      {"unterminated-name", std::nullopt},
      {"cut-short", std::nullopt},
      {"attribute-past-end", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(answers.contains(c.answer));
    std::optional<Nl80211Interface> got = platform::ParseNl80211Interface(answers.at(c.answer));
    // Presence must agree first; fields are compared only when both sides hold an interface.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->index, c.want->index);
    EXPECT_EQ(got->name, c.want->name);
    EXPECT_EQ(got->ssid, c.want->ssid);
  }
}

TEST(Nl80211Interface, MessagesTooShortForTheirHeadersAreRefused) {
  const std::vector<uint8_t> whole = Answers().at("station-associated");
  // Prefixes of a valid answer: 19 bytes is one short of the 16-byte netlink header plus the
  // 4-byte generic netlink header.
  for (size_t size : {size_t{0}, size_t{8}, size_t{19}}) {
    EXPECT_FALSE(platform::ParseNl80211Interface(std::span(whole.data(), size))) << size;
  }
}

}  // namespace
