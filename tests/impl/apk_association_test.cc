/*
 * Checks ApkFileAssociation under a temporary machine root. It writes the .apk class, icon and two
 * open commands into both the current-user and local-machine hives, only for client types 0 and 2.
 * It tells the shell once, and only when .apk's class was not already exactly ours in both hives.
 * A hive that cannot be written fails the run, but the other hive's writes still happen.
 */
#include "src/impl/apk_association.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/change_notify.h"
#include "tests/impl/shortcut_test_support.h"

namespace impl {

using platform::WString;
using platform::WStringView;
namespace shell = platform::shell;

namespace {

constexpr base::reg::Hive kHives[] = {base::reg::Hive::kCurrentUser, base::reg::Hive::kLocalMachine};
constexpr char16_t kApk[] = u"Software\\Classes\\.apk";
constexpr char16_t kIcon[] = u"Software\\Classes\\Velmora.apk\\DefaultIcon";
constexpr char16_t kOpen[] = u"Software\\Classes\\Velmora.apk\\shell\\open\\command";
// This verb's key name has non-ASCII characters, and the test expects it to be stored exactly as
// written.
constexpr char16_t kOpenWith[] = u"Software\\Classes\\Velmora.apk\\shell\\使用QuillonLumora打开\\command";
// The launcher's path is quoted: it has a blank in it.
constexpr char16_t kCommand[] =
    u"\"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe\" --from \"13\" "
    u"--launch-proc-name \"Tessaro.exe\" --local-install \"%1\" ";

class ApkAssociation : public impl_test::ShortcutMachine {
 protected:
  static WString Default(base::reg::Hive hive, WStringView key) {
    // Reads a key's default (unnamed) value and returns "<absent>" when it is missing, so a
    // missing value can be told from an empty one.
    return base::reg::GetString(hive, key, u"", u"<absent>");
  }
  // The number of shell change notifications recorded so far.
  static size_t Notifications() { return shell::RecordedChangeNotifications().size(); }

  static void ExpectAssociated(base::reg::Hive hive) {
    EXPECT_EQ(Default(hive, kApk), u"Velmora.apk");
    EXPECT_EQ(Default(hive, kIcon), u"C:\\Program Files\\Quillon\\Tessaro\\Application\\apk.ico");
    EXPECT_EQ(Default(hive, kOpen), kCommand);
    EXPECT_EQ(Default(hive, kOpenWith), kCommand);
  }
};

}  // namespace

TEST_F(ApkAssociation, OnlyClientTypesZeroAndTwoAssociate) {
  // Types -1, 1, 3 and 4 write nothing in either hive and send no notification.
  for (int32_t type : {-1, 1, 3, 4}) {
    SCOPED_TRACE(type);
    if (type != -1) SetClientType(type);  // -1: none recorded
    EXPECT_FALSE(ApkFileAssociation());
    for (base::reg::Hive hive : kHives) {
      EXPECT_EQ(Default(hive, kApk), u"<absent>");
      EXPECT_EQ(Default(hive, kOpen), u"<absent>");
    }
    EXPECT_EQ(Notifications(), 0u);
  }
  for (int32_t type : {0, 2}) {
    SCOPED_TRACE(type);
    // Each type gets its own elevated machine root, so the local-machine writes can succeed.
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    SetClientType(type);
    EXPECT_TRUE(ApkFileAssociation());
    for (base::reg::Hive hive : kHives) ExpectAssociated(hive);
    std::vector<shell::ChangeNotification> sent = shell::RecordedChangeNotifications();
    // Exactly one notification is sent, with these event and flag values.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, 0x08000000);
    EXPECT_EQ(sent[0].flags, 0x1003u);
  }
}

// A notification is due only when either hive's .apk class differs from "Velmora.apk". The
// comparison is case-sensitive, so "velmora.apk" still counts as a change. A second run finds
// everything in place and sends nothing more.
TEST_F(ApkAssociation, TheShellIsToldOnlyWhenTheTypesClassChanged) {
  SetClientType(0);
  struct Case {
    const char* what;
    const char16_t* hkcu;  // .apk's class before the run; null: none
    const char16_t* hklm;
    size_t notifications;
  };
  const Case cases[] = {
      {"already ours in both hives", u"Velmora.apk", u"Velmora.apk", 0},
      {"ours in one hive", u"Velmora.apk", nullptr, 1},
      {"another program's in one", u"Other.apk", u"Velmora.apk", 1},
      {"ours in other letters", u"velmora.apk", u"Velmora.apk", 1},
      {"none", nullptr, nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    SetClientType(0);
    if (c.hkcu) {
      ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kCurrentUser, kApk, u"", c.hkcu));
    }
    if (c.hklm) {
      ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, kApk, u"", c.hklm));
    }
    EXPECT_TRUE(ApkFileAssociation());
    for (base::reg::Hive hive : kHives) ExpectAssociated(hive);  // the other values are written all the same
    EXPECT_EQ(Notifications(), c.notifications);
    EXPECT_TRUE(ApkFileAssociation());
    EXPECT_EQ(Notifications(), c.notifications) << "a second run changes nothing";
  }
}

TEST_F(ApkAssociation, AFailedWriteFailsTheRunButNotTheOtherWrites) {
  SetClientType(2);
  // Writes under local-machine Classes are denied. The run fails, the current-user hive is still
  // fully associated, and the one notification is still sent.
  root_.DescribeMachine({{"registry_deny", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Classes"}, {"access", "write"}}}}});
  EXPECT_FALSE(ApkFileAssociation());
  ExpectAssociated(base::reg::Hive::kCurrentUser);
  EXPECT_EQ(Default(base::reg::Hive::kLocalMachine, kApk), u"<absent>");
  EXPECT_EQ(Notifications(), 1u) << "the class changed where it could be written";
}

}  // namespace impl
