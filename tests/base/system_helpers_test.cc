/*
 * Tests assorted system helpers against a simulated machine in a TempMachineRoot, whose
 * DescribeMachine sets elevation, faults and registry denials. They cover token privileges, the
 * shared security attributes, removal of the GET_VT service, the cached exe path and FileVersion
 * reading from a version resource. Records kept under the current user's product key, and
 * ClipboardScope cleanup, are covered too. The registry tests call MultiInst::Instance().Init
 * before building records, and each record's key() is checked against the path that follows.
 */
#include "base/system_helpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/clipboard_scope.h"
#include "base/product_env.h"
#include "base/registry_records.h"
#include "base/text_conv.h"
#include "platform/shell/clipboard.h"
#include "platform/process/privileges.h"
#include "platform/registry/registry.h"
#include "platform/files/resources.h"
#include "platform/registry/services.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace base {

namespace fs = std::filesystem;

TEST(SystemHelpers, PrivilegesOfTheToken) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  // While elevated, enabling a known privilege takes effect and DisablePrivilege turns it off
  // again.
  SetPrivilege(true, u"SeDebugPrivilege");
  EXPECT_TRUE(platform::IsPrivilegeEnabled(u"SeDebugPrivilege"));
  DisablePrivilege(u"SeDebugPrivilege");
  EXPECT_FALSE(platform::IsPrivilegeEnabled(u"SeDebugPrivilege"));
  SetPrivilege(true, u"SeNoSuchPrivilege");  // silently nothing
  EXPECT_FALSE(platform::IsPrivilegeEnabled(u"SeNoSuchPrivilege"));
  root.DescribeMachine({{"elevated", false}});
  SetPrivilege(true, u"SeDebugPrivilege");  // refused, silently
  EXPECT_FALSE(platform::IsPrivilegeEnabled(u"SeDebugPrivilege"));
}

TEST(SystemHelpers, ObjectAttributesAreMadeOnceWithTheMachinesAccessRule) {
  testing_support::TempMachineRoot root;
  // Both calls return the same address, so every caller shares one attributes object.
  const platform::SecurityAttributes* first = MakeNullDaclAttributes();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MakeNullDaclAttributes(), first);
  EXPECT_EQ(first->length, 24u);
  EXPECT_FALSE(first->inherit_handle);
  ASSERT_NE(first->descriptor, nullptr);
  EXPECT_EQ(first->descriptor->revision, 1u);
  // The descriptor is expected to carry owner-only mode 0600.
  EXPECT_EQ(first->descriptor->mode, 0600u);
  EXPECT_EQ(first->descriptor->owner_uid, ::geteuid());  // the machine's account, which the process works as
}

TEST(SystemHelpers, RemoveGetVtService) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  // With only an unrelated service present, RemoveGetVtService returns false and leaves that
  // service in place.
  platform::ServiceConfig other{u"Other", u"Other", platform::kServiceWin32OwnProcess, 3, 0, u"C:\\other.exe"};
  ASSERT_EQ(platform::CreateService(other), 0u);
  EXPECT_FALSE(RemoveGetVtService());
  EXPECT_EQ(platform::ListServices().size(), 1u);  // nothing changed

  platform::ServiceConfig vt{u"GET_VT", u"GET_VT", platform::kServiceKernelDriver, 3, 0, u"C:\\x\\cpuinfo_signed.sys"};
  // Runs once with the service stopped and once running; each time removal returns true, the
  // service no longer opens and its running marker under services is gone.
  for (bool running : {false, true}) {
    ASSERT_EQ(platform::CreateService(vt), 0u);
    if (running) {
      ASSERT_EQ(platform::StartService(u"GET_VT"), 0u);
    }
    EXPECT_TRUE(RemoveGetVtService());  // whether or not the stop succeeded
    EXPECT_EQ(platform::OpenService(u"get_vt"), platform::kErrorServiceDoesNotExist);
    EXPECT_FALSE(fs::exists(root.dir() / "services" / "get_vt.running"));
  }

  // Recreated, then removal tried without elevation: it fails, and opening GET_VT afterwards still
  // succeeds, so the service was kept.
  ASSERT_EQ(platform::CreateService(vt), 0u);
  root.DescribeMachine({{"elevated", false}});
  EXPECT_FALSE(RemoveGetVtService());  // the manager refuses a process that is not elevated
  root.DescribeMachine({{"elevated", true}});
  EXPECT_EQ(platform::OpenService(u"GET_VT"), 0u);
}

TEST(SystemHelpers, CachedExePathStaysWhatItWas) {
  testing_support::TempMachineRoot root;
  const platform::WString first = GetCachedExePath();
  EXPECT_FALSE(first.empty());
  const fs::path cwd = fs::current_path();
  // Changes both the working directory and the exe path variable; GetExePath reads afresh, while
  // GetCachedExePath must keep its first answer.
  fs::current_path(root.dir());
  ::setenv("TESSARO_EXE_PATH", "C:\\Elsewhere\\other.exe", 1);
  const platform::WString now = GetExePath();
  EXPECT_EQ(GetCachedExePath(), first);
  // The difference check only means something when the fresh path really changed.
  if (now != first) {
    EXPECT_NE(GetCachedExePath(), now);
  }
  ::unsetenv("TESSARO_EXE_PATH");
  // Restores the working directory for later tests.
  fs::current_path(cwd);
}

TEST(GetFileVersionString, BuiltExecutables) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "Tools");
  fs::copy_file(testing_support::BinPath("tessaro-resource-reader"), root.DriveC() / "Tools" / "reader.exe");
  fs::copy_file(testing_support::BinPath("tessaro-program-standin"), root.DriveC() / "Tools" / "child.exe");
  EXPECT_EQ(GetFileVersionString(u"C:\\Tools\\reader.exe"), platform::Utf8ToUtf16(TESSARO_PROJECT_VERSION));
  EXPECT_EQ(GetFileVersionString(u"C:\\Tools\\child.exe"), u"") << "no version resource";
  EXPECT_EQ(GetFileVersionString(u"C:\\Tools\\missing.exe"), u"");
}

TEST(GetFileVersionString, TheFirstTranslationsFileVersion) {
  testing_support::TempMachineRoot root;
  static constexpr uint32_t kChinese = 0x080404b0, kEnglish = 0x040904b0;
  platform::VersionInfo info = *platform::MakeVersionInfo("1.2.3.4");
  // Copies the base info and applies one change, so each case differs from the stamp by a single
  // edit.
  auto with = [&](auto change) {
    platform::VersionInfo changed = info;
    change(changed);
    return changed;
  };
  // Expected text is the FileVersion string of the first translation, with trailing zero
  // characters dropped; a missing translation, string table or FileVersion key gives an empty
  // string.
  struct Case {
    const char* what;
    platform::VersionInfo info;
    platform::WString text;
  } cases[] = {
      {"made by the build's stamp", info, u"1.2.3.4"},
      {"terminating zeros dropped",
       with([](platform::VersionInfo& i) { i.strings[kChinese][u"FileVersion"] = platform::WString(u"5.6.7.8\0\0", 9); }),
       u"5.6.7.8"},
      {"first of two translations",
       with([](platform::VersionInfo& i) {
         i.translations.insert(i.translations.begin(), kEnglish);
         i.strings[kEnglish][u"FileVersion"] = u"9.9.9.9";
       }),
       u"9.9.9.9"},
      {"no translation", with([](platform::VersionInfo& i) { i.translations.clear(); }), u""},
      {"no strings for the translation", with([](platform::VersionInfo& i) { i.strings.clear(); }), u""},
      {"no FileVersion string", with([](platform::VersionInfo& i) { i.strings[kChinese].erase(u"FileVersion"); }), u""},
  };
  const fs::path exe = root.DriveC() / "app.exe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case rewrites the file with a fresh body, then attaches only a version resource built
    // from that case's info.
    std::ofstream(exe, std::ios::binary) << "body";
    platform::ResourceTable table;
    table.Set(platform::kRtVersion, platform::kVersionResourceName, platform::EncodeVersionInfo(c.info));
    ASSERT_TRUE(table.WriteTo(exe));
    EXPECT_EQ(GetFileVersionString(u"C:\\app.exe"), c.text);
  }
}

TEST(RegistryRecords, MarksLiveUnderTheUsersProductKey) {
  testing_support::TempMachineRoot root;
  MultiInst::Instance().Init(u"Tessaro");
  RegistryMark mark(u"bugfix.switch.autostart.mark");
  EXPECT_EQ(mark.key(), u"SOFTWARE\\Quillon\\Tessaro\\Mark");
  EXPECT_FALSE(mark.IsSet());
  EXPECT_TRUE(mark.Set());
  EXPECT_TRUE(mark.IsSet());
  EXPECT_TRUE(RegistryMark(u"bugfix.switch.autostart.mark").IsSet());
  // Set stores QWORD 1 under the current-user hive only; the machine hive stays at the default 0.
  EXPECT_EQ(reg::GetQword(reg::Hive::kCurrentUser, mark.key(), mark.name(), 0), 1u);
  EXPECT_EQ(reg::GetQword(reg::Hive::kLocalMachine, mark.key(), mark.name(), 0), 0u);

  // Any number but 0 is set; another type is not.
  RegistryMark other(u"pczqv.sdk.mark");
  ASSERT_TRUE(reg::SetQword(reg::Hive::kCurrentUser, other.key(), other.name(), 0));
  EXPECT_FALSE(other.IsSet());
  ASSERT_TRUE(reg::SetQword(reg::Hive::kCurrentUser, other.key(), other.name(), 42));
  EXPECT_TRUE(other.IsSet());
  // A DWORD 1 written under the same name replaces the QWORD, and IsSet reads false: only a
  // nonzero QWORD counts as set.
  platform::RegKey key;
  ASSERT_EQ(key.Create(platform::Hive::kCurrentUser, other.key(), platform::kKeyAllAccess).error(), 0u);
  uint32_t one = 1;
  ASSERT_EQ(key.SetValue(other.name(), platform::kRegDword, &one, 4).error(), 0u);
  EXPECT_FALSE(other.IsSet());

  // Denying write on the key above the records in HKCU makes Set return false.
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKCU"}, {"key", "SOFTWARE\\Quillon"}, {"access", "write"}}}}});
  EXPECT_FALSE(RegistryMark(u"pczqv.sdk.desktop_link.mark").Set());
}

TEST(RegistryRecords, DurationsAreReadAfreshAndNeedAName) {
  testing_support::TempMachineRoot root;
  MultiInst::Instance().Init(u"Tessaro");
  // Get reads the registry each time: changing the value to 7 shows at once.
  RegistryDuration opengl(u"FetchOpenglInfoTessarine.exe");
  EXPECT_EQ(opengl.key(), u"SOFTWARE\\Quillon\\Tessaro\\Duration");
  EXPECT_EQ(opengl.Get(), 0u);
  ASSERT_TRUE(reg::SetQword(reg::Hive::kCurrentUser, opengl.key(), u"FetchOpenglInfoTessarine.exe", 1714550400123ull));
  EXPECT_EQ(opengl.Get(), 1714550400123ull);
  ASSERT_TRUE(reg::SetQword(reg::Hive::kCurrentUser, opengl.key(), u"FetchOpenglInfoTessarine.exe", 7));
  EXPECT_EQ(opengl.Get(), 7u);

  // An empty name gives an empty key, and Get returns 0 even though a value exists under the empty
  // name.
  RegistryDuration unnamed(u"");
  EXPECT_EQ(unnamed.key(), u"");
  // Even with a value under the empty name, an unnamed record reads nothing.
  ASSERT_TRUE(reg::SetQword(reg::Hive::kCurrentUser, opengl.key(), u"", 9));
  EXPECT_EQ(unnamed.Get(), 0u);
}

TEST(ClipboardScope, ClosesTheClipboardAndFreesABlockNotHandedOver) {
  testing_support::TempMachineRoot root;
  // Baseline of live global blocks, so the test measures only the blocks it makes.
  const size_t live = platform::LiveGlobalBlocks();
  ASSERT_TRUE(platform::OpenClipboard().ok());
  {
    // Armed with a 16-byte block: leaving the block frees it and closes the clipboard.
    base::clipboard::ClipboardScope scope(true, *platform::GlobalAlloc(16));
    EXPECT_EQ(platform::LiveGlobalBlocks(), live + 1);
  }
  EXPECT_EQ(platform::LiveGlobalBlocks(), live);
  EXPECT_EQ(platform::CloseClipboard().error(), platform::kErrorClipboardNotOpen);  // the scope closed it

  ASSERT_TRUE(platform::OpenClipboard().ok());
  {
    // A disarmed scope with no block leaves the clipboard open, so the explicit close below
    // succeeds.
    base::clipboard::ClipboardScope scope(false, nullptr);  // disarmed
  }
  EXPECT_TRUE(platform::CloseClipboard().ok());

  // ClipboardException keeps its message for what() and the number for error_code().
  try {
    throw base::clipboard::ClipboardException("GlobalAlloc fail", 8);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "GlobalAlloc fail");
    EXPECT_EQ(dynamic_cast<const base::clipboard::ClipboardException&>(e).error_code(), 8);
  }
}

}  // namespace base
