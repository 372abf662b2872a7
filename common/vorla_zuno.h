// The device identity glue: the machine's ids as the service requests and reports carry them.
#pragma once

#include <string>

namespace vorla_zuno {

class VorlaZuno {
 public:
  // The machine sequence id, for either channel kind.
  static std::string GetZuno32();
  // The identity library's id under the maker's own channel kind (empty when the library fails to
  // start), else empty.
  static std::string GetZuno40();
};

}  // namespace vorla_zuno
