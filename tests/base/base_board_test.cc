#include "base/base_board.h"

#include <gtest/gtest.h>

#include <thread>
#include <nlohmann/json.hpp>

#include "platform/shell/com.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using platform::com::Apartment;

namespace {

class BaseBoard : public ::testing::Test {
 protected:
  BaseBoard() { Reset(); }
  ~BaseBoard() override { Reset(); }
  static void Reset() {
    ResetBaseBoardForTesting();
    platform::com::ResetSecurityForTesting();
  }
  void DescribeBoards(const nlohmann::json& boards) { root_.DescribeMachine({{"wmi", {{"Win32_BaseBoard", boards}}}}); }
  template <typename Fn>
  static auto OnThread(Fn fn) {
    decltype(fn()) result;
    std::thread([&] { result = fn(); }).join();
    return result;
  }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(BaseBoard, FirstValueLeavesTheThreadInItsApartment) {
  DescribeBoards({{{"Manufacturer", "First"}}, {{"Manufacturer", "Second"}}});
  std::thread([] {
    auto value = WmiQueryFirstValue(u"SELECT Manufacturer FROM Win32_BaseBoard", u"Manufacturer");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->text, u"First");
    EXPECT_EQ(platform::com::CurrentApartment(), Apartment::kSingleThreaded);
    EXPECT_FALSE(WmiQueryFirstValue(u"SELECT Manufacturer FROM Win32_BaseBoard", u"Product").has_value());
    EXPECT_FALSE(WmiQueryFirstValue(u"SELECT * FROM Win32_Nothing", u"Name").has_value());
  }).join();
  // A thread inside the other apartment cannot ask.
  std::thread([] {
    ASSERT_EQ(platform::com::Initialize(Apartment::kMultithreaded), platform::com::kOk);
    EXPECT_FALSE(WmiQueryFirstValue(u"SELECT Manufacturer FROM Win32_BaseBoard", u"Manufacturer").has_value());
    platform::com::Uninitialize();
  }).join();
}

TEST_F(BaseBoard, ManufacturerLosesLineFeedsBlanksAndTheWordManufacturer) {
  struct Case {
    nlohmann::json manufacturer;
    const char* want;
  } cases[] = {
      {"ASUSTeK COMPUTER INC.\n", "ASUSTeKCOMPUTERINC."},
      {"Default Manufacturer Name", "DefaultName"},
      {"ManufacturerManufacturer", ""},
      {nullptr, ""},  // not text
      {7, ""},
  };
  for (const Case& c : cases) {
    Reset();
    DescribeBoards({{{"Manufacturer", c.manufacturer}, {"Product", "P"}}});
    EXPECT_EQ(OnThread([] { return GetBaseBoardManufacturer(); }), c.want) << c.manufacturer;
  }
}

TEST_F(BaseBoard, ProductOnlyFromAFreshThreadOncePerProcess) {
  DescribeBoards({{{"Manufacturer", "Gigabyte Technology"}, {"Product", "B550"}},
                  {{"Manufacturer", "x"}, {"Product", "B550M AORUS"}}});
  // On the thread that read the manufacturer, the multithreaded apartment is refused, and the
  // uninitialisation that answers it takes the thread out of its apartment.
  EXPECT_EQ(OnThread([] {
              std::string text = GetBaseBoardManufacturer();
              return text + (platform::com::CurrentApartment() == Apartment::kNone ? "|left" : "|stayed");
            }),
            "GigabyteTechnology|left");
  // A fresh thread sets up the process's security: manufacturer, "-", the last board's product.
  EXPECT_EQ(OnThread([] { return GetBaseBoardManufacturer(); }), "GigabyteTechnology-B550M AORUS");
  // Security is set up once per process: later threads get the manufacturer alone.
  EXPECT_EQ(OnThread([] { return GetBaseBoardManufacturer(); }), "GigabyteTechnology");
}

TEST_F(BaseBoard, ProductMayBeEmptyAndWmiFailuresGiveTheManufacturerAlone) {
  DescribeBoards({{{"Manufacturer", "MSI"}, {"Product", "Z790"}}, {{"Manufacturer", "MSI"}, {"Product", nullptr}}});
  OnThread([] { return (QueryBaseBoardManufacturer(), 0); });
  EXPECT_EQ(OnThread([] { return GetBaseBoardManufacturer(); }), "MSI-");  // the last product is not text

  platform::com::ResetSecurityForTesting();
  root_.DescribeMachine({{"wmi", {{"fail", "query"}}}});
  EXPECT_EQ(OnThread([] { return GetBaseBoardManufacturer(); }), "MSI");
}

}  // namespace base
