// A machine for the link and association tests: elevated, COM on the test's thread, the product
// installed under a folder with a blank in its path, and readers for the links it ends up with.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"
#include "platform/shell/com.h"
#include "platform/shell/shell_link.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

namespace impl_test {

inline constexpr char16_t kInstallPath[] = u"C:\\Program Files\\Quillon\\Tessaro";
inline constexpr char16_t kLauncher[] = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\TessaroLauncher.exe";
inline constexpr char16_t kDesktop[] = u"C:\\Users\\tessaro\\Desktop";
inline constexpr char16_t kPrograms[] = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";

class ShortcutMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.DescribeMachine({{"elevated", true}});
    ASSERT_TRUE(platform::com::Succeeded(platform::com::Initialize(platform::com::Apartment::kSingleThreaded)));
    base::MultiInst::Instance().Init(u"Tessaro");
    base::MultiInst::Instance().SetInstallPath(kInstallPath);
  }
  void TearDown() override { platform::com::Uninitialize(); }

  // HKCU's value is the one read first; a fresh machine has none.
  static void SetClientType(int32_t type) {
    ASSERT_TRUE(base::reg::SetQword(base::reg::Hive::kCurrentUser,
                                    base::MultiInst::Instance().GetRegKey(base::kComponentProduct), u"ClientType",
                                    static_cast<uint64_t>(type)));
  }

  static std::optional<platform::shell::ShellLink> LinkAt(platform::WStringView folder, platform::WStringView name) {
    platform::shell::ShellLink link;
    if (platform::shell::LoadShellLink(platform::WString(folder) + u"\\" + platform::WString(name), &link) !=
        platform::com::kOk) {
      return std::nullopt;
    }
    return link;
  }
  // The host path of a file in one of the machine's folders.
  static std::filesystem::path HostFile(platform::WStringView folder, platform::WStringView name) {
    return *platform::ToHostPath(platform::WString(folder) + u"\\" + platform::WString(name));
  }

  testing_support::TempMachineRoot root_;
};

}  // namespace impl_test

}  // namespace impl
