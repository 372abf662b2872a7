/*
 * Checks that registering a URL scheme writes its entries under the classes root, keeps writing
 * after one write fails, and fails without creating anything when the simulated machine is not
 * elevated.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using platform::Hive;
using platform::WString;
using platform::WStringView;
using testing_support::Bytes;

namespace {

constexpr char16_t kLauncher[] = u"C:\\Program Files\\Tessaro\\TessaroLauncher.exe";

struct Entry {
  const char16_t* key;
  const char16_t* name;
  const char16_t* text;
};

// The six entries of the scheme "tessaro": four texts and two keys without values.
const Entry kTexts[] = {
    {u"tessaro", u"", u"URL:Tessaro Protocol"},
    {u"tessaro", u"URL Protocol", kLauncher},
    {u"tessaro\\DefaultIcon", u"", u"C:\\Program Files\\Tessaro\\TessaroLauncher.exe,1"},
    {u"tessaro\\shell\\open\\command", u"", u"\"C:\\Program Files\\Tessaro\\TessaroLauncher.exe\" \"%1\""},
};
const char16_t* const kBareKeys[] = {u"tessaro\\shell", u"tessaro\\shell\\open"};

// -1 when the key cannot be opened.
int ValueCount(WStringView path) {
  platform::RegKey key;
  if (key.Open(Hive::kClassesRoot, path, platform::kKeyRead).error() != platform::kErrorSuccess) return -1;
  WString name;
  uint32_t type = 0;
  Bytes data;
  // Counts values by enumerating indexes from zero until EnumValue returns any error, so a key
  // that opens but holds no values gives 0.
  int n = 0;
  while (key.EnumValue(static_cast<uint32_t>(n), &name, &type, &data).error() == platform::kErrorSuccess) ++n;
  return n;
}

bool HasText(const Entry& e) {
  uint32_t type = 0;
  Bytes data;
  // Passes only when the value exists, has the REG_SZ type and its bytes equal the text as Utf16Le
  // encodes it, so a wrong type or encoding fails as a missing value does.
  return testing_support::GetRaw(Hive::kClassesRoot, e.key, e.name, &type, &data) == platform::kErrorSuccess &&
         type == platform::kRegSz && data == testing_support::Utf16Le(e.text);
}

class UrlProtocol : public testing::Test {
 protected:
  // Later DescribeMachine calls in a test keep the elevation set here, which is why the partly
  // failing write still writes the other entries.
  void SetUp() override { root_.DescribeMachine({{"elevated", true}}); }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(UrlProtocol, WritesTheSixEntries) {
  EXPECT_TRUE(RegisterUrlProtocol(u"tessaro", u"URL:Tessaro Protocol", kLauncher));
  for (const Entry& e : kTexts) EXPECT_TRUE(HasText(e)) << platform::Utf16ToUtf8(e.key);
  for (const char16_t* key : kBareKeys) EXPECT_EQ(ValueCount(key), 0) << platform::Utf16ToUtf8(key);
  // The scheme key holds two values: its default text and the URL Protocol value.
  EXPECT_EQ(ValueCount(u"tessaro"), 2);
  EXPECT_EQ(ValueCount(u"tessaro\\DefaultIcon"), 1);
  EXPECT_EQ(ValueCount(u"tessaro\\shell\\open\\command"), 1);
}

TEST_F(UrlProtocol, AFailedWriteDoesNotStopTheLaterOnes) {
  // Denying writes to the DefaultIcon key makes only the third text entry fail; the entries before
  // and after it are still written.
  root_.DescribeMachine({{"registry_deny", {{{"hive", "HKCR"}, {"key", "tessaro\\DefaultIcon"}, {"access", "write"}}}}});
  EXPECT_FALSE(RegisterUrlProtocol(u"tessaro", u"URL:Tessaro Protocol", kLauncher));
  EXPECT_TRUE(HasText(kTexts[0]));
  EXPECT_TRUE(HasText(kTexts[1]));
  EXPECT_FALSE(HasText(kTexts[2]));
  EXPECT_TRUE(HasText(kTexts[3]));
  for (const char16_t* key : kBareKeys) EXPECT_EQ(ValueCount(key), 0) << platform::Utf16ToUtf8(key);
}

TEST_F(UrlProtocol, NeedsTheRightToWriteClassesRoot) {
  root_.DescribeMachine({{"elevated", false}});
  EXPECT_FALSE(RegisterUrlProtocol(u"tessaro", u"URL:Tessaro Protocol", kLauncher));
  // -1 shows the scheme key was never created, not merely left empty.
  EXPECT_EQ(ValueCount(u"tessaro"), -1);
}

}  // namespace base
