// The install configuration from each of its sources: the install-source service's answer, the
// configuration resource's bytes, or the auto-continue task file, with the from-source option merged
// over it, read into the record the way start-up does. The store URLs built from the result must
// keep their fixed parameters: no value from the configuration may add or replace one.
//
// Input: one byte naming the source (0 answer, 1 resource, 2 task file), the source's bytes, then
// optionally a zero byte and the from-source option's text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_conv.h"
#include "fuzz/support/machine_root.h"
#include "platform/core/host_path.h"
#include "platform/files/file_ops.h"
#include "src/config/global_config.h"
#include "src/config/url_query.h"
#include "src/global_config_init.h"
#include "src/tool/auto_continue_install.h"
#include "src/tool/install_source_fetcher.h"
#include "src/tool/launch_market.h"

using platform::WString;

namespace {

enum Source : uint8_t { kServiceAnswer, kResource, kTaskFile, kSources };

void CheckParameters(const std::string& url, const std::set<std::string>& keys) {
  const config::UrlParts parts = config::ParseUrlQuery(url);
  std::set<std::string> found;
  for (const auto& [key, value] : parts.query) found.insert(key);
  if (found != keys) {
    std::fprintf(stderr, "store URL with other parameters than its own: %s\n", url.c_str());
    std::abort();
  }
}

void WriteTaskFile(std::string_view bytes) {
  const std::optional<std::filesystem::path> file =
      platform::ToHostPath(tool::auto_continue::ContinueInstallTaskFile());
  if (!file) std::abort();
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  FILE* out = std::fopen(file->c_str(), "wb");
  if (!out) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MachineRoot();
  if (size == 0 || data[0] >= kSources) return -1;
  const Source source = static_cast<Source>(data[0]);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::optional<std::string_view> from_source;
  if (size_t zero = bytes.find('\0'); zero != std::string_view::npos) {
    from_source = bytes.substr(zero + 1);
    bytes = bytes.substr(0, zero);
  }

  std::vector<WString> argv{u"C:\\TessaroInstaller.exe"};
  if (source == kTaskFile) {
    WriteTaskFile(bytes);
    argv.insert(argv.end(), {u"--auto-continue-install", u"1"});
  }
  if (from_source) argv.insert(argv.end(), {u"--from-source", base::Utf8ToWide(std::string(*from_source))});
  config::GConfig config(argv);
  const std::string text(bytes);
  config.services.install_source = [&](const std::string&) {
    return source == kServiceAnswer ? tool::InstallSourceOfAnswer(text).value_or(std::string()) : text;
  };
  installer::InitInstallConfig(config);
  config.ParseCmd();
  config.InitPseudoProtocolRid();

  tool::StoreUrlInputs in;
  const config::InstallConfig& ic = config.install_config;
  in.channel_id = ic.channel_id.value_or(2000);
  in.app_id = ic.app_id.value_or("");
  in.app_type = ic.app_type.value_or(0);
  in.client_type = ic.client_type.value_or(-1);
  in.pullup_type = ic.pullup_type.value_or(1);
  in.app_pullup_type = ic.app_pullup_type;
  in.window_config = config.window_config;
  in.install_source = config.install_source;
  CheckParameters(tool::InstallAppUrl(in, true),
                  {"zqv_downloader_channel_id", "pkgname", "game_type", "apk_channel", "silent", "client_type",
                   "extra_info", "report_info", "is_new_install"});
  CheckParameters(tool::AdaptAppUrl(in),
                  {"zqv_downloader_channel_id", "pkgname", "game_type", "extra_info", "report_info", "silent",
                   "app_pullup_type", "client_type", "window_config", "is_new_install"});
  CheckParameters(tool::WindowActiveUrl(in),
                  {"zqv_downloader_channel_id", "report_info", "silent", "client_type", "tray"});
  return 0;
}
