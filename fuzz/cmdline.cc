// The installer's command line: arguments as the kernel hands them over (separated by zero bytes),
// joined into the Windows command line and split back by the Windows rules, parsed into the
// options, copied over the configuration and turned into folders. Joining and splitting must give
// the arguments back, and no folder named on the command line may appear outside the machine root.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "fuzz/support/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/wide_text.h"
#include "src/config/global_config.h"
#include "src/install_directory.h"

namespace {

namespace fs = std::filesystem;

std::set<fs::path> Entries(const fs::path& folder) {
  std::set<fs::path> entries;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) entries.insert(entry.path());
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = fuzz::MachineRoot();
  const fs::path drive_c = root / "drives" / "C";
  static const std::set<fs::path> beside_root = Entries(root.parent_path());
  static const std::set<fs::path> on_drive_c = Entries(drive_c);

  std::vector<platform::WString> argv{u"C:\\TessaroInstaller.exe"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    argv.push_back(platform::Utf8ToUtf16(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::vector<platform::WString> split = platform::CommandLineToArgv(platform::JoinCommandLine(argv));
  if (split != argv) {
    std::fprintf(stderr, "the command line splits into %zu arguments, not the %zu joined\n", split.size(), argv.size());
    std::abort();
  }

  config::GConfig config(split);
  config.services.app_info = [](const std::string&) { return std::nullopt; };
  config.ParseCmd();
  config.InitPseudoProtocolRid();
  installer::InitDefaultDirectory(config);

  if (Entries(root.parent_path()) != beside_root) {
    std::fprintf(stderr, "a folder of the command line was made outside the machine root\n");
    std::abort();
  }
  // Folders the command line made on drive C: go again, so that runs do not pile them up.
  for (const fs::path& made : Entries(drive_c)) {
    if (!on_drive_c.count(made)) {
      std::error_code ec;
      fs::remove_all(made, ec);
    }
  }
  return 0;
}
