// How a kernel without key support is told from a filter that refuses the key calls: by what the
// kernel shows in /proc, which a filter on calls cannot hide.
#include "platform/process/own_session_keyring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/removed_at_end.h"

namespace own_session_keyring_test {
namespace {

namespace fs = std::filesystem;

std::string MadeFolder() {
  std::string pattern = (fs::temp_directory_path() / "tessaro-proc-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TEST(KernelWithoutKeys, OnlyAProcThatShowsNoKeyOfTheKernelsTellsIt) {
  const struct {
    const char* what;
    std::vector<std::string> folders;  // made in the /proc that is looked at
    std::vector<std::string> files;
    bool without_keys;
  } cases[] = {
      {"no /proc to tell", {}, {}, false},
      {"a /proc without any of the kernel's key entries", {"self"}, {}, true},
      {"keys shown", {"self"}, {"keys"}, false},
      {"key-users shown", {"self"}, {"key-users"}, false},
      {"the keys' settings shown", {"self", "sys/kernel/keys"}, {}, false},
      {"every key entry shown", {"self", "sys/kernel/keys"}, {"keys", "key-users"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::RemovedAtEnd top(MadeFolder());
    ASSERT_FALSE(top.path().empty());
    const fs::path proc = top.path() / "proc";
    if (!c.folders.empty()) fs::create_directories(proc);
    for (const std::string& folder : c.folders) fs::create_directories(proc / folder);
    for (const std::string& file : c.files) std::ofstream(proc / file) << "";
    EXPECT_EQ(platform::KernelWithoutKeys(proc), c.without_keys);
  }
}

}  // namespace
}  // namespace own_session_keyring_test
