// Libraries loaded one after the other are the libraries asked for: the loader knows a library by
// the descriptor name it was opened through, and a later file opened under the same descriptor
// number must not be answered with the earlier library.
#include "platform/process/library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using StartEntry = int (*)(const char*, int, const char*, const char*, const char*, uint8_t);

std::string ReadCalls(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LoadLibrary, EachCopyLoadedIsItsOwnLibrary) {
  testing_support::TempMachineRoot root;
  const char* folders[] = {"first", "second"};
  platform::ModuleHandle modules[2] = {};
  for (int i = 0; i < 2; ++i) {
    const fs::path folder = root.DriveC() / folders[i];
    fs::create_directories(folder);
    fs::copy_file(testing_support::BinPath("vorla.dll"), folder / "vorla.dll");
    std::ofstream(folder / "vorla.json") << "{}";  // each copy records its calls beside itself
    platform::LoadLibraryResult loaded =
        platform::LoadLibrary(u"C:\\" + platform::Utf8ToUtf16(folders[i]) + u"\\vorla.dll");
    ASSERT_NE(loaded.module, nullptr) << folders[i];
    modules[i] = loaded.module;
    auto start = reinterpret_cast<StartEntry>(platform::GetProcAddress(loaded.module, "a1"));
    ASSERT_NE(start, nullptr);
    start(folders[i], 0, "", "", "", 0);
  }
  EXPECT_NE(modules[0], modules[1]);
  for (const char* folder : folders) {
    const std::string calls = ReadCalls(root.DriveC() / folder / "vorla-calls.jsonl");
    EXPECT_NE(calls.find(std::string("\"key\":\"") + folder + "\""), std::string::npos) << folder << ": " << calls;
  }
}

}  // namespace
