/*
 * Turns a command's arguments into named values and positional words, and reads the shared
 * download flags into an option block. Parse fills one map and one list. Text, Number and Numbers
 * read from that map, and ReadDownload uses them to fill the block, falling back to the block's
 * own values for any numeric flag not given.
 */
#include "tools/shuttle/flags.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace shuttle_tool {

const std::vector<std::string> kDownloadSwitches = {"--content-md5-check", "--no-redirect-check", "--stopped"};

std::optional<Flags> Flags::Parse(const std::vector<std::string>& args, const std::vector<std::string>& switches) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Any word beginning with "--" is a flag, even "--" alone. A flag that is not a switch takes
    // the next word whatever it is, so "--url --size 5" gives --url the value "--size" and leaves
    // 5 positional. A repeated flag keeps its last value.
    if (arg.rfind("--", 0) != 0) {
      flags.positional_.push_back(arg);
    } else if (std::find(switches.begin(), switches.end(), arg) != switches.end()) {
      flags.values_[arg] = "";
    } else if (i + 1 < args.size()) {
      flags.values_[arg] = args[++i];
    } else {
      std::fprintf(stderr, "tessaro-shuttle: %s needs a value\n", arg.c_str());
      return std::nullopt;
    }
  }
  return flags;
}

std::string Flags::Text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::optional<int64_t> Flags::Number(const std::string& name, int64_t fallback) const {
  auto it = values_.find(name);
  // The fallback comes back as a value, so none always means a value was given that was empty or
  // had something after its digits, as in "12k".
  if (it == values_.end()) return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(it->second.c_str(), &end, 10);
  if (it->second.empty() || *end != '\0') {
    std::fprintf(stderr, "tessaro-shuttle: %s takes a whole number, not \"%s\"\n", name.c_str(), it->second.c_str());
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<int64_t>> Flags::Numbers(const std::string& name) const {
  std::vector<int64_t> numbers;
  const std::string list = Text(name);
  size_t start = 0;
  // Splits at commas and reads each item whole. "4,8," gives 4 and 8, because the loop ends once
  // start passes the last comma, while ",4" or "4,,8" is refused for its empty item. An absent
  // flag gives an empty list, not none.
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    char* end = nullptr;
    const long long value = std::strtoll(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0') {
      std::fprintf(stderr, "tessaro-shuttle: %s takes numbers separated by commas\n", name.c_str());
      return std::nullopt;
    }
    numbers.push_back(value);
    start = comma + 1;
  }
  return numbers;
}

bool ReadDownload(const Flags& flags, shuttle::Options& options, Download& download) {
  if (!flags.Has("--target") || !flags.Has("--url")) {
    std::fprintf(stderr, "tessaro-shuttle: --target and --url are needed\n");
    return false;
  }
  options.target_file_path = flags.Text("--target");
  options.url = flags.Text("--url");
  download.redirect_url = flags.Text("--redirect");
  download.content_md5 = flags.Text("--content-md5");
  options.content_md5_check = flags.Has("--content-md5-check");
  // Redirect checking stays on unless --no-redirect-check is given, while MD5 checking is on only
  // with --content-md5-check.
  options.redirect_url_check = !flags.Has("--no-redirect-check");
  options.hash_value = flags.Text("--hash-value");
  // The numeric fallbacks are the block's current values, so an absent flag leaves its field as it
  // was. -1 stands for an absent --size.
  const auto size = flags.Number("--size", -1);
  const auto expire = flags.Number("--expire", options.tmp_file_expired_time);
  const auto policy = flags.Number("--policy", options.slice_policy);
  const auto policy_value = flags.Number("--policy-value", options.slice_policy_value);
  const auto unfinished = flags.Number("--unfinished-policy", options.unfinished_slice_policy);
  const auto hash_type = flags.Number("--hash-type", options.hash_type);
  const auto hash_policy = flags.Number("--hash-policy", options.hash_policy);
  // No numeric field is stored unless every value reads, so one bad value leaves all of them
  // untouched.
  if (!size || !expire || !policy || !policy_value || !unfinished || !hash_type || !hash_policy) return false;
  download.size = *size;
  options.tmp_file_expired_time = static_cast<int32_t>(*expire);
  options.slice_policy = static_cast<int32_t>(*policy);
  options.slice_policy_value = *policy_value;
  options.unfinished_slice_policy = static_cast<int32_t>(*unfinished);
  options.hash_type = static_cast<int32_t>(*hash_type);
  options.hash_policy = static_cast<int32_t>(*hash_policy);
  return true;
}

}  // namespace shuttle_tool
