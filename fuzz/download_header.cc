// The header lines of the downloader's file-information request, one call per line as libcurl
// delivers them (each with its line end), across the answers of a redirect chain.
#include <cstdint>
#include <string>
#include <string_view>

#include "downloader/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  shuttle::FileInfo info;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string line(rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (shuttle::WriteHeaderCallback(line.data(), 1, line.size(), &info) != line.size()) __builtin_trap();
  }
  return 0;
}
