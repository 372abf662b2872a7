// Which components a machine gets and in which order, which names may name a file, and the check
// of packages already on disk.
#include "src/impl/component_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/md5.h"
#include "platform/core/host_path.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

using platform::WString;

namespace {

namespace fs = std::filesystem;

// Keeps only the types, so a case can compare both which components were chosen and their order.
std::vector<int32_t> TypesOf(const std::vector<data::Component>& components) {
  std::vector<int32_t> types;
  for (const data::Component& component : components) types.push_back(component.type);
  return types;
}

// The cases show that the engine alone is type 1. Engine type 1 adds 2 and 3, engine type 2 adds
// 4, client type 4 adds 4 whatever the engine, and a full install takes every type. Both type-2
// entries are kept, in list order.
TEST(SelectComponents, KeepsWhatTheEngineAndClientTypeAskForInTypeOrder) {
  // The service's order is not the type order, and a type comes twice.
  const std::vector<data::Component> list = {{.type = 5, .name = "e"}, {.type = 3, .name = "c"},
                                             {.type = 1, .name = "a"}, {.type = 4, .name = "d"},
                                             {.type = 2, .name = "b"}, {.type = 2, .name = "b2"}};
  struct Case {
    const char* what;
    bool full_install;
    int engine_type;
    int client_type;
    std::vector<int32_t> types;
  } cases[] = {
      {"defaults: the engine alone", false, 0, -1, {1}},
      {"engine type 1: box and image too", false, 1, -1, {1, 2, 2, 3}},
      {"engine type 2: the runtime", false, 2, -1, {1, 4}},
      {"client type 4: the runtime whatever the engine", false, 1, 4, {1, 2, 2, 3, 4}},
      {"client type 4 with engine type 0", false, 0, 4, {1, 4}},
      {"full install: everything", true, 0, -1, {1, 2, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TypesOf(SelectComponents(list, c.full_install, c.engine_type, c.client_type)), c.types);
  }
  // Types 7 and 0 are never chosen, even with engine 1 and client 4.
  EXPECT_TRUE(SelectComponents({{.type = 7}, {.type = 0}}, false, 1, 4).empty());
  EXPECT_TRUE(SelectComponents({}, true, 0, -1).empty());
}

// A single name is rejected if it is empty, "." or "..", or has a separator, a drive colon, a
// wildcard, a pipe, a quote, an angle bracket or a tab. Non-ASCII names are accepted.
TEST(IsSafeComponentName, OnlyOnePlainSegment) {
  for (const char* name : {"Application", "TessaroBox", "engine-1.2.3", "a.b", "名字"}) {
    EXPECT_TRUE(IsSafeComponentName(name)) << name;
  }
  for (const char* name : {"", ".", "..", "..\\x", "a\\b", "a/b", "C:x", "C:", "a*", "a?", "a|b", "a\"b", "a<b", "a\tb"}) {
    EXPECT_FALSE(IsSafeComponentName(name)) << name;
  }
}

// Creates the component folder before each test, since the packages are written straight into it.
class ComponentCache : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Folder()); }

  // The folder as it sits on disk under the temporary root. kDir names the same folder as the code
  // under test sees it.
  fs::path Folder() const { return root_.DriveC() / "TessaroData" / "Component"; }
  // A package on disk; its digest in lower case.
  std::string Put(const std::string& name, const std::string& bytes) {
    std::ofstream(Folder() / (name + ".7z"), std::ios::binary) << bytes;
    std::string digest = base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The digest is lowercased here, so a test can pass it in either case.
    std::transform(digest.begin(), digest.end(), digest.begin(), ::tolower);
    return digest;
  }

  static constexpr char16_t kDir[] = u"C:\\TessaroData\\Component";
  testing_support::TempMachineRoot root_;
};

TEST_F(ComponentCache, PresentWithItsDigestInEitherCase) {
  const std::string engine = Put("Application", "engine bytes");
  const std::string box = Put("TessaroBox", "box bytes");
  std::string upper_box = box;
  std::transform(upper_box.begin(), upper_box.end(), upper_box.begin(), ::toupper);
  // An uppercase digest still matches, so the comparison ignores case.
  EXPECT_TRUE(CheckComponentCache(kDir, {{.type = 1, .name = "Application", .md5 = engine},
                                   {.type = 2, .name = "TessaroBox", .md5 = upper_box}}));
  // An empty component list passes the check.
  EXPECT_TRUE(CheckComponentCache(kDir, {}));
}

// A missing package and a wrong digest each fail the check. A package with a wrong digest is
// deleted, and the check goes on after the first miss. Image2 is therefore deleted too, while
// Image, which matches, stays.
TEST_F(ComponentCache, AWrongDigestIsDeletedAndEveryPackageIsLookedAt) {
  Put("Application", "damaged");
  const std::string image = Put("Image", "image bytes");
  Put("Image2", "also damaged");
  EXPECT_FALSE(CheckComponentCache(kDir, {{.type = 1, .name = "Application", .md5 = std::string(32, '0')},
                                    {.type = 2, .name = "Missing", .md5 = image},
                                    {.type = 3, .name = "Image", .md5 = image},
                                    {.type = 3, .name = "Image2", .md5 = std::string(32, '1')}}));
  EXPECT_FALSE(fs::exists(Folder() / "Application.7z"));
  EXPECT_FALSE(fs::exists(Folder() / "Image2.7z")) << "the check went on after the first miss";
  EXPECT_TRUE(fs::exists(Folder() / "Image.7z"));
}

}  // namespace

}  // namespace impl
