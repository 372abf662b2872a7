// INI files of the user's profile as their readers and writers meet them: any bytes in the file,
// read with the keys the product reads (the analytics client's counter and the other program's
// sequence time, the machine id's profile), then one key set the way the analytics client sets its
// counter. A key just set must read back as set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "fuzz/support/machine_root.h"
#include "platform/core/wide_text.h"
#include "platform/files/profile_string.h"
#include "probe/guid_profile.h"

namespace {

constexpr char16_t kFile[] = u"C:\\profiles\\settings.ini";
constexpr size_t kReadSize = 259;  // the analytics client's buffer

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = [] {
    const std::filesystem::path folder = fuzz::MachineRoot() / "drives" / "C" / "profiles";
    std::filesystem::create_directories(folder);
    return folder / "settings.ini";
  }();
  FILE* out = std::fopen(file.c_str(), "wb");
  std::fwrite(data, 1, size, out);
  std::fclose(out);

  (void)platform::GetPrivateProfileString("seq_time", "timestamp", "", kReadSize, kFile);
  (void)platform::GetPrivateProfileStringW(u"TessaroInstaller.exe", u"logid", u"0", kReadSize, kFile);
  const base::vezk_guid::StoredProfile stored = base::vezk_guid::LoadGuidProfile(kFile);
  (void)base::vezk_guid::DecideGuidProfile(stored, {"mac", "disk", "cpu"}, {true, true, true});

  const platform::WString counter = platform::Utf8ToUtf16(std::to_string(size * 7919));
  if (platform::WritePrivateProfileString(u"TessaroInstaller.exe", u"logid", counter, kFile) != 0) std::abort();
  const platform::WString read = platform::GetPrivateProfileStringW(u"TessaroInstaller.exe", u"logid", u"", kReadSize, kFile);
  if (read != counter) {
    std::fprintf(stderr, "logid set to %s reads back as %s\n", platform::Utf16ToUtf8(counter).c_str(),
                 platform::Utf16ToUtf8(read).c_str());
    std::abort();
  }
  return 0;
}
