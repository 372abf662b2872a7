/*
 * Tests a WMI layer whose answers come from a machine description: a temporary machine root is
 * described as JSON, whose "wmi" key lists the objects of each class and can name one operation to
 * fail. Each test runs its calls on a thread of its own that has entered a single-threaded
 * apartment, connects to the CIMV2 namespace and then queries objects, reads their properties or
 * sets the proxy blanket. Results are checked as the returned codes, and on failure the
 * out-parameter must stay empty. Describing the machine again in the middle of a test changes the
 * outcome of the next call.
 */
#include "platform/hardware/wmi.h"

#include <gtest/gtest.h>

#include <thread>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

// Runs fn on a thread of its own that is inside a single-threaded apartment.
template <typename Fn>
void InApartment(Fn fn) {
  // The lambda captures fn by reference, so the join below is needed to keep fn alive for the
  // thread's whole run.
  std::thread([&] {
    // An ASSERT inside the lambda returns only from the lambda: on failure fn is never called, and
    // Uninitialize is skipped as well.
    ASSERT_EQ(com::Initialize(com::Apartment::kSingleThreaded), com::kOk);
    fn();
    com::Uninitialize();
  }).join();
}

// Two baseboards. The first has every property plus an integer Tag; the second has a null Product
// and no Tag at all. This lets the queries tell a missing property (kNotFound) apart from a null
// one.
const nlohmann::json kBoards = {{"wmi",
                                 {{"Win32_BaseBoard",
                                   {{{"Manufacturer", "ASUSTeK"}, {"Product", "PRIME B450M-A"}, {"Tag", 7}},
                                    {{"Manufacturer", "Second"}, {"Product", nullptr}}}}}}};

}  // namespace

// Without COM, Connect gives kNotInitialized. Inside an apartment the namespace is matched without
// regard to case, any other namespace gives kInvalidNamespace, and a description that fails
// "connect" gives kFail.
TEST(Wmi, ConnectNeedsComAndTheCimv2Namespace) {
  testing_support::TempMachineRoot root;
  std::optional<wmi::Services> services;
  // A bare std::thread has entered no apartment, so this is the uninitialized case, and services
  // must stay empty.
  std::thread([&] { EXPECT_EQ(wmi::Connect(u"ROOT\\CIMV2", &services), com::kNotInitialized); }).join();
  EXPECT_FALSE(services.has_value());
  InApartment([&] {
    EXPECT_EQ(wmi::Connect(u"root\\cimv2", &services), com::kOk);
    EXPECT_TRUE(services.has_value());
    EXPECT_EQ(wmi::Connect(u"ROOT\\WMI", &services), wmi::kInvalidNamespace);
    // The new description affects the next Connect, even though an earlier connection already
    // succeeded.
    root.DescribeMachine({{"wmi", {{"fail", "connect"}}}});
    EXPECT_EQ(wmi::Connect(u"ROOT\\CIMV2", &services), com::kFail);
  });
}

TEST(Wmi, QueriesSelectPropertiesOfTheDescribedObjects) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine(kBoards);
  InApartment([&] {
    std::optional<wmi::Services> services;
    ASSERT_EQ(wmi::Connect(u"ROOT\\CIMV2", &services), com::kOk);
    std::optional<wmi::Enumerator> results;

    // Only the selected property is carried into each object, so reading Product below must fail.
    ASSERT_EQ(services->ExecQuery(u"WQL", u"SELECT Manufacturer FROM Win32_BaseBoard", &results), com::kOk);
    std::optional<wmi::Object> first = results->Next();
    ASSERT_TRUE(first.has_value());
    wmi::Variant value;
    // Property names are matched without regard to case: "manufacturer" finds Manufacturer.
    ASSERT_EQ(first->Get(u"manufacturer", &value), com::kOk);
    EXPECT_EQ(value.type, wmi::Variant::Type::kText);
    EXPECT_EQ(value.text, u"ASUSTeK");
    EXPECT_EQ(first->Get(u"Product", &value), wmi::kNotFound);  // not selected
    // Two described boards give exactly two results; after them Next returns an empty optional.
    ASSERT_TRUE(results->Next().has_value());
    EXPECT_FALSE(results->Next().has_value());

    // Keywords and class names are matched without regard to case, and * carries every described
    // property.
    ASSERT_EQ(services->ExecQuery(u"WQL", u"select * from win32_baseboard", &results), com::kOk);
    first = results->Next();
    ASSERT_EQ(first->Get(u"Tag", &value), com::kOk);
    EXPECT_EQ(value.type, wmi::Variant::Type::kInt32);
    EXPECT_EQ(value.number, 7);
    std::optional<wmi::Object> second = results->Next();
    ASSERT_EQ(second->Get(u"Product", &value), com::kOk);
    // A property described as JSON null reads back with type kNull, while a property the object
    // lacks gives kNotFound.
    EXPECT_EQ(value.type, wmi::Variant::Type::kNull);
    EXPECT_EQ(second->Get(u"Tag", &value), wmi::kNotFound);

    // A selected property the description leaves out reads as null.
    ASSERT_EQ(services->ExecQuery(u"WQL", u"SELECT Product, SerialNumber FROM Win32_BaseBoard", &results), com::kOk);
    first = results->Next();
    ASSERT_EQ(first->Get(u"SerialNumber", &value), com::kOk);
    EXPECT_EQ(value.type, wmi::Variant::Type::kNull);
  });
}

TEST(Wmi, QueryErrors) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine(kBoards);
  InApartment([&] {
    std::optional<wmi::Services> services;
    ASSERT_EQ(wmi::Connect(u"ROOT\\CIMV2", &services), com::kOk);
    // The cases are a language other than WQL, an empty select list, a missing FROM, * mixed with
    // a name, and an unknown class.
    struct Case {
      const char16_t* language;
      const char16_t* query;
      com::HResult want;
    } cases[] = {
        {u"SQL", u"SELECT * FROM Win32_BaseBoard", wmi::kInvalidQueryType},
        {u"WQL", u"SELECT FROM Win32_BaseBoard", wmi::kInvalidQuery},
        {u"WQL", u"SELECT * Win32_BaseBoard", wmi::kInvalidQuery},
        {u"WQL", u"SELECT *, Product FROM Win32_BaseBoard", wmi::kInvalidQuery},
        {u"WQL", u"SELECT * FROM Win32_Nothing", wmi::kInvalidClass},
    };
    for (const Case& c : cases) {
      std::optional<wmi::Enumerator> results;
      EXPECT_EQ(services->ExecQuery(c.language, c.query, &results), c.want) << Utf16ToUtf8(c.query);
      // Every failing query must leave results empty.
      EXPECT_FALSE(results.has_value());
    }
    // Failing "query" makes even a well-formed query return kFail.
    root.DescribeMachine({{"wmi", {{"fail", "query"}}}});
    std::optional<wmi::Enumerator> results;
    EXPECT_EQ(services->ExecQuery(u"WQL", u"SELECT * FROM Win32_BaseBoard", &results), com::kFail);
  });
}

// By the table, 6 and 4 are the highest accepted authentication and impersonation levels; 7 and 5
// are refused with kInvalidArgument.
TEST(Wmi, ProxyBlanketTakesTheKnownLevelsAndCanBeMadeToFail) {
  testing_support::TempMachineRoot root;
  InApartment([&] {
    std::optional<wmi::Services> services;
    ASSERT_EQ(wmi::Connect(u"ROOT\\CIMV2", &services), com::kOk);
    struct Case {
      uint32_t authn_level, impersonation_level;
      com::HResult want;
    } cases[] = {
        {wmi::kAuthnLevelCall, wmi::kImpLevelImpersonate, com::kOk},
        {6, 4, com::kOk},
        {7, wmi::kImpLevelImpersonate, wmi::kInvalidArgument},
        {wmi::kAuthnLevelCall, 5, wmi::kInvalidArgument},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(services->SetProxyBlanket(wmi::kAuthnWinNt, wmi::kAuthzNone, c.authn_level, c.impersonation_level),
                c.want)
          << c.authn_level << " " << c.impersonation_level;
    }
    // Failing "blanket" makes levels that are otherwise valid return kFail.
    root.DescribeMachine({{"wmi", {{"fail", "blanket"}}}});
    EXPECT_EQ(services->SetProxyBlanket(wmi::kAuthnWinNt, wmi::kAuthzNone, wmi::kAuthnLevelCall,
                                        wmi::kImpLevelImpersonate),
              com::kFail);
  });
}
