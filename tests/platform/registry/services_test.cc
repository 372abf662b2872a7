/*
 * Exercises the emulated service control calls: a service's states from creation to deletion, name
 * checks, how each service is stored under SYSTEM\CurrentControlSet\Services in the machine hive,
 * refusal to a process that is not elevated, and that a start does not write through a link at its
 * run marker. Each test makes its own TempMachineRoot and describes it as elevated before the
 * first service call.
 */
#include "platform/registry/services.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "tests/support/removed_at_end.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

// A demand-start kernel driver with an empty display name and a fixed image path; the tests vary
// only the name.
ServiceConfig Driver(const char16_t* name) {
  return {name, u"", kServiceKernelDriver, kServiceDemandStart, kServiceErrorIgnore, u"C:\\Drivers\\x.sys"};
}

}  // namespace

TEST(Services, LifeOfAService) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  // The steps run in table order against one service, so each step's expected code depends on the
  // state the earlier steps left. Capture-free lambdas convert to the plain function pointer.
  struct Step {
    const char* what;
    uint32_t (*call)();
    uint32_t want;
  } steps[] = {
      {"open before create", [] { return OpenService(u"GET_VT"); }, kErrorServiceDoesNotExist},
      {"stop before create", [] { return StopService(u"GET_VT"); }, kErrorServiceDoesNotExist},
      {"create", [] { return CreateService(Driver(u"GET_VT")); }, kErrorSuccess},
      {"create again, other case", [] { return CreateService(Driver(u"get_vt")); }, kErrorServiceExists},
      {"open", [] { return OpenService(u"Get_Vt"); }, kErrorSuccess},
      {"stop while stopped", [] { return StopService(u"GET_VT"); }, kErrorServiceNotActive},
      {"start", [] { return StartService(u"GET_VT"); }, kErrorSuccess},
      {"start while running", [] { return StartService(u"GET_VT"); }, kErrorServiceAlreadyRunning},
      {"stop", [] { return StopService(u"GET_VT"); }, kErrorSuccess},
      {"start again", [] { return StartService(u"GET_VT"); }, kErrorSuccess},
      {"delete while running", [] { return DeleteService(u"GET_VT"); }, kErrorSuccess},
      {"open after delete", [] { return OpenService(u"GET_VT"); }, kErrorServiceDoesNotExist},
      {"empty name", [] { return CreateService(Driver(u"")); }, kErrorInvalidName},
      {"name with a backslash", [] { return CreateService(Driver(u"a\\b")); }, kErrorInvalidName},
  };
  // The second create under another case is refused, so service names match without regard to
  // case; a delete succeeds even while the service runs.
  for (const Step& s : steps) EXPECT_EQ(s.call(), s.want) << s.what;
  // The delete removed the service, and the two failed creates with bad names left nothing behind.
  EXPECT_TRUE(ListServices().empty());
}

TEST(Services, KeptInTheRegistryAsWindowsKeepsThem) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  ASSERT_EQ(CreateService(Driver(u"GET_VT")), 0u);
  // Start type and error control are given as plain numbers; start type 2 is read back below.
  ASSERT_EQ(CreateService({u"Beta", u"Beta Service", kServiceWin32OwnProcess, 2, 1, u"C:\\b.exe"}), 0u);
  ASSERT_EQ(StartService(u"Beta"), 0u);

  RegKey key;
  ASSERT_EQ(key.Open(Hive::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\GET_VT", kKeyRead).error(), 0u);
  // size 4 matches the 32-bit buffer the DWORD is read into.
  uint32_t type = 0, value = 0, size = 4;
  ASSERT_EQ(key.QueryValue(u"Type", &type, &value, &size).error(), 0u);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(value, kServiceKernelDriver);
  std::vector<uint8_t> image;
  ASSERT_EQ(key.ReadValue(u"ImagePath", &type, &image).error(), 0u);
  EXPECT_EQ(type, kRegExpandSz);
  // ImagePath is stored as an expandable string with its UTF-16 terminator: 16 characters plus
  // one, times two bytes, is 34 bytes.
  EXPECT_EQ(image.size(), (std::u16string(u"C:\\Drivers\\x.sys").size() + 1) * 2);

  // Services come back in name order, so Beta is first; only Beta was started.
  std::vector<ServiceEntry> services = ListServices();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].config.name, u"Beta");
  EXPECT_EQ(services[0].config.display_name, u"Beta Service");
  EXPECT_EQ(services[0].config.start_type, 2u);
  EXPECT_TRUE(services[0].running);
  EXPECT_EQ(services[1].config.name, u"GET_VT");
  EXPECT_EQ(services[1].config.display_name, u"GET_VT");  // the name when none is given
  EXPECT_EQ(services[1].config.binary_path, u"C:\\Drivers\\x.sys");
  EXPECT_FALSE(services[1].running);

  // A key without a service record is not a service.
  RegKey stray;
  // The key is made with no values in it; neither listing nor opening counts it as a service.
  ASSERT_EQ(stray.Create(Hive::kLocalMachine, u"SYSTEM\\CurrentControlSet\\Services\\Stray", kKeyAllAccess).error(), 0u);
  EXPECT_EQ(ListServices().size(), 2u);
  EXPECT_EQ(OpenService(u"Stray"), kErrorServiceDoesNotExist);

}

TEST(Services, RefusedToAProcessThatIsNotElevated) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  ASSERT_EQ(CreateService(Driver(u"GET_VT")), 0u);
  // The service already exists; once elevation is taken away, even opening the manager is refused.
  root.DescribeMachine({{"elevated", false}});
  EXPECT_EQ(OpenServiceManager(), kErrorAccessDenied);
  EXPECT_EQ(OpenService(u"GET_VT"), kErrorAccessDenied);
  EXPECT_EQ(CreateService(Driver(u"Other")), kErrorAccessDenied);
  EXPECT_EQ(DeleteService(u"GET_VT"), kErrorAccessDenied);
}

// The desktop user owns the machine root and may put a link where a service's run marker goes:
// starting the service replaces the link and makes nothing where it leads.
TEST(Services, AStartNeverWritesThroughALinkAtItsMarker) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", true}});
  const testing_support::RemovedAtEnd elsewhere(root.dir().string() + "-elsewhere");
  std::filesystem::create_directories(elsewhere.path());
  std::filesystem::create_directories(root.dir() / "services");
  // The link sits at the marker path, services/get_vt.running, the lower-case service name, and
  // points at a file that does not exist outside the root.
  std::filesystem::create_symlink(elsewhere.path() / "made-by-root", root.dir() / "services" / "get_vt.running");
  ASSERT_EQ(CreateService(Driver(u"GET_VT")), kErrorSuccess);
  EXPECT_EQ(StartService(u"GET_VT"), kErrorSuccess);
  // The link's target is never created, yet the listing still reports the service running, so the
  // marker was made where the link was.
  EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "made-by-root"));
  ASSERT_EQ(ListServices().size(), 1u);
  EXPECT_TRUE(ListServices().front().running);
}
