// The "--name value" flags of a tessaro-shuttle command, and the download they describe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "downloader/options.h"

namespace shuttle_tool {

class Flags {
 public:
  // `switches` take no value. The arguments that are not flags stay in positional(). None (after a
  // line on standard error) when a flag lacks its value.
  static std::optional<Flags> Parse(const std::vector<std::string>& args, const std::vector<std::string>& switches);

  bool Has(const std::string& name) const { return values_.count(name) > 0; }
  std::string Text(const std::string& name, const std::string& fallback = "") const;
  // None (after a line on standard error) when the value is not a whole number.
  std::optional<int64_t> Number(const std::string& name, int64_t fallback) const;
  std::optional<std::vector<int64_t>> Numbers(const std::string& name) const;
  const std::vector<std::string>& positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// The flags every download command shares, into the option block:
//   --target PATH --url URL [--size N] [--redirect URL] [--content-md5 TEXT] [--expire SECONDS]
//   [--content-md5-check] [--no-redirect-check] [--policy P] [--policy-value V]
//   [--unfinished-policy P] [--hash-type T] [--hash-value HEX] [--hash-policy P]
// False (after a line on standard error) when one is missing or wrong.
struct Download {
  int64_t size = -1;
  std::string redirect_url;
  std::string content_md5;
};
bool ReadDownload(const Flags& flags, shuttle::Options& options, Download& download);
extern const std::vector<std::string> kDownloadSwitches;

}  // namespace shuttle_tool
