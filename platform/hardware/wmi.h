// A small WMI: connect to ROOT\CIMV2 and run "SELECT <properties|*> FROM <class>" in WQL over the
// objects that machine.json describes ("wmi": {"Win32_BaseBoard": [{"Manufacturer": ..., ...}]});
// Win32_BaseBoard comes from the host's firmware tables and Win32_Processor ("Name") from the
// processor's brand when they are not described. "wmi" "fail":
// "connect", "blanket" or "query" makes that step fail, for fault tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/shell/com.h"
#include "platform/core/wide_text.h"

namespace platform::wmi {

constexpr com::HResult kNotFound = static_cast<com::HResult>(0x80041002);          // WBEM_E_NOT_FOUND
constexpr com::HResult kInvalidNamespace = static_cast<com::HResult>(0x8004100E);  // WBEM_E_INVALID_NAMESPACE
constexpr com::HResult kInvalidClass = static_cast<com::HResult>(0x80041010);      // WBEM_E_INVALID_CLASS
constexpr com::HResult kInvalidQuery = static_cast<com::HResult>(0x80041017);      // WBEM_E_INVALID_QUERY
constexpr com::HResult kInvalidQueryType = static_cast<com::HResult>(0x80041018);  // WBEM_E_INVALID_QUERY_TYPE
constexpr com::HResult kInvalidArgument = static_cast<com::HResult>(0x80070057);   // E_INVALIDARG

// The security of the calls made through a services object (CoSetProxyBlanket).
constexpr uint32_t kAuthnWinNt = 10;        // RPC_C_AUTHN_WINNT (NTLM)
constexpr uint32_t kAuthzNone = 0;          // RPC_C_AUTHZ_NONE
constexpr uint32_t kAuthnLevelCall = 3;     // RPC_C_AUTHN_LEVEL_CALL
constexpr uint32_t kImpLevelImpersonate = 3;  // RPC_C_IMP_LEVEL_IMPERSONATE

// A property value as a VARIANT carries it: null, text (BSTR), 32-bit number or boolean.
struct Variant {
  enum class Type { kNull, kText, kInt32, kBool } type = Type::kNull;
  WString text;
  int32_t number = 0;
  bool flag = false;
};

class Object {
 public:
  // IWbemClassObject::Get: kNotFound for a property the query did not select.
  com::HResult Get(WStringView property, Variant* value) const;
  void Put(WStringView property, Variant value);

 private:
  std::vector<std::pair<WString, Variant>> properties_;
};

class Enumerator {
 public:
  explicit Enumerator(std::vector<Object> objects) : objects_(std::move(objects)) {}
  // The next object, none at the end.
  std::optional<Object> Next();

 private:
  std::vector<Object> objects_;
  size_t next_ = 0;
};

class Services {
 public:
  explicit Services(bool security_center = false) : security_center_(security_center) {}
  // CoSetProxyBlanket on the object, with no principal, identity or capabilities: kInvalidArgument
  // for an authentication level above 6 (packet privacy) or an impersonation level above 4
  // (delegate). Local calls carry the levels without checking anything further.
  com::HResult SetProxyBlanket(uint32_t authn_service, uint32_t authz_service, uint32_t authn_level,
                               uint32_t impersonation_level);
  // ExecQuery: language "WQL" only.
  com::HResult ExecQuery(WStringView language, WStringView query, std::optional<Enumerator>* results) const;

 private:
  bool security_center_;  // connected to ROOT\SecurityCenter2, else ROOT\CIMV2
};

// Creating the locator needs COM on the calling thread (kNotInitialized otherwise); the namespace
// must be ROOT\CIMV2 or, where the machine has it, ROOT\SecurityCenter2 (security_center.h).
com::HResult Connect(WStringView name_space, std::optional<Services>* services);

}  // namespace platform::wmi
