// Links planted in the process's own machine root at the objects folder or at its key: opening a
// named object never reaches through one. It is refused (5) with a line naming the link, and what
// the link leads to keeps its owner, mode and bytes, gains nothing, and lends no key to any object.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/core/win_error.h"
#include "platform/objects/named_mutex.h"
#include "tests/platform/objects/shm_files.h"
#include "tests/support/temp_machine_root.h"

namespace objects_folder_links_test {
namespace {

namespace fs = std::filesystem;

// A key as the objects folder keeps one.
constexpr char kKeyText[] = "000102030405060708090a0b0c0d0e0f\n";

// `top` and everything below it, links not followed: each place's owner, mode and bytes.
std::map<std::string, std::string> Snapshot(const fs::path& top) {
  std::map<std::string, std::string> places;
  auto add = [&](const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::stringstream bytes;
    if (S_ISREG(st.st_mode)) bytes << std::ifstream(path, std::ios::binary).rdbuf();
    places[path.string()] =
        "uid " + std::to_string(st.st_uid) + " mode " + std::to_string(st.st_mode) + " " + bytes.str();
  };
  add(top);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) add(entry.path());
  return places;
}

void MakeFolder(const fs::path& path, mode_t mode) {
  ASSERT_TRUE(fs::create_directory(path)) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void WriteKey(const fs::path& path, uid_t owner) {
  std::ofstream(path) << kKeyText;
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0) << path;
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
}

TEST(ObjectsFolderLinks, NoNamedObjectIsReachedThroughOne) {
  struct Case {
    const char* what;
    const char* link;      // its place in the root
    bool another_account;  // needs root's rights to play one
    std::function<void(const fs::path& objects, const fs::path& elsewhere)> plant;
  };
  const uid_t self = ::geteuid();
  const Case cases[] = {
      {"objects is a link to an empty folder", "objects", false,
       [](const fs::path& objects, const fs::path& elsewhere) {
         MakeFolder(elsewhere, 0755);
         fs::create_directory_symlink(elsewhere, objects);
       }},
      {"objects is a link to a folder with a key", "objects", false,
       [self](const fs::path& objects, const fs::path& elsewhere) {
         MakeFolder(elsewhere, 0700);
         WriteKey(elsewhere / "key", self);
         fs::create_directory_symlink(elsewhere, objects);
       }},
      {"objects/key is a link to a key", "objects/key", false,
       [self](const fs::path& objects, const fs::path& elsewhere) {
         MakeFolder(objects, 0700);
         MakeFolder(elsewhere, 0700);
         WriteKey(elsewhere / "key", self);
         fs::create_symlink(elsewhere / "key", objects / "key");
       }},
      {"objects/key is a link to nothing yet", "objects/key", false,
       [](const fs::path& objects, const fs::path& elsewhere) {
         MakeFolder(objects, 0700);
         MakeFolder(elsewhere, 0755);
         fs::create_symlink(elsewhere / "key", objects / "key");
       }},
      {"objects is a link to a folder with another account's key", "objects", true,
       [](const fs::path& objects, const fs::path& elsewhere) {
         MakeFolder(elsewhere, 0755);
         WriteKey(elsewhere / "key", 65534);
         fs::create_directory_symlink(elsewhere, objects);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.another_account && ::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
    testing_support::TempMachineRoot root;
    const fs::path objects = root.dir() / "objects";
    const fs::path elsewhere = root.dir() / "elsewhere";
    const fs::path link = root.dir() / c.link;
    fs::remove_all(objects);
    c.plant(objects, elsewhere);
    if (testing::Test::HasFatalFailure()) return;
    const auto before = Snapshot(elsewhere);

    testing::internal::CaptureStderr();
    // Held to the end of the case: an object made with a key read through the link stays to be seen.
    const platform::Result<platform::NamedMutex> made = platform::NamedMutex::Create(u"Global\\through");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(made.error(), platform::kErrorAccessDenied);
    EXPECT_NE(said.find(link.string()), std::string::npos) << "said on standard error: " << said;
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
    EXPECT_EQ(Snapshot(elsewhere), before);
    EXPECT_EQ(testing_support::ShmFilesNamingRoot(root.dir()), std::set<std::string>());
    fs::remove(link);  // the root's end, which sweeps its objects, then meets none
  }
}

}  // namespace
}  // namespace objects_folder_links_test
