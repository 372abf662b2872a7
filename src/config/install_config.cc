/*
 * Converts InstallConfig to and from JSON through one table, kKeys, that pairs each JSON key with
 * the member it fills. from_json visits the table in order and reads only the keys present,
 * converting by the member's value type: strings, string arrays, held JSON subtrees or numbers. A
 * mistyped value throws nlohmann's type or range error. GConfigToJson writes back only the members
 * that are set. HeldJson keeps a JSON value behind a pointer and copies it deeply.
 */
#include "src/config/install_config.h"

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>
#include <nlohmann/json.hpp>

namespace config {

namespace {

using json = nlohmann::json;

// One table entry, a JSON key and the member it fills; templating on the member type lets kKeys
// hold members of different types.
template <typename M>
struct Key {
  const char* name;
  M InstallConfig::*member;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <typename M>
Key(const char*, M InstallConfig::*) -> Key<M>;

// Member order, which is also the order of reading; auto_authorize has no key.
constexpr auto kKeys = std::make_tuple(
    Key{"channel_id", &InstallConfig::channel_id}, Key{"build_id", &InstallConfig::build_id},
    Key{"source_trace", &InstallConfig::source_trace}, Key{"client_type", &InstallConfig::client_type},
    Key{"velmora_main_version", &InstallConfig::velmora_main_version}, Key{"ctrl_code", &InstallConfig::ctrl_code},
    Key{"app_type", &InstallConfig::app_type}, Key{"app_id", &InstallConfig::app_id},
    Key{"display_name", &InstallConfig::display_name},
    Key{"auto_start_market", &InstallConfig::auto_start_market},
    Key{"create_desktop_link", &InstallConfig::create_desktop_link},
    Key{"create_start_menu_link", &InstallConfig::create_start_menu_link},
    Key{"client_pseudo_protocol", &InstallConfig::client_pseudo_protocol},
    Key{"carousel_image_url", &InstallConfig::carousel_image_url},
    Key{"install_mode", &InstallConfig::install_mode}, Key{"pullup_type", &InstallConfig::pullup_type},
    Key{"app_pullup_type", &InstallConfig::app_pullup_type},
    Key{"install_priority", &InstallConfig::install_priority}, Key{"report_info", &InstallConfig::report_info},
    Key{"recommend_id", &InstallConfig::recommend_id}, Key{"pkgname", &InstallConfig::pkgname});

// Raises the same json::type_error id 302 that nlohmann's own get raises for a mismatched type, so
// callers handle one kind of error.
[[noreturn]] void TypeError(const char* expected, const json& value) {
  throw json::type_error::create(302, std::string("type must be ") + expected + ", but is " + value.type_name(),
                                 &value);
}

std::string ReadString(const json& value) {
  if (!value.is_string()) TypeError("string", value);
  return value.get_ref<const std::string&>();
}

// Integers convert as C++ converts them; a floating value is cut toward zero and must then fit,
// since converting one that does not is undefined.
template <typename T>
T ReadNumber(const json& value) {
  switch (value.type()) {
    // Integers convert modulo the target's range: -1 read into a uint32_t member becomes
    // 4294967295, with no error.
    case json::value_t::number_unsigned:
      return static_cast<T>(value.get_ref<const json::number_unsigned_t&>());
    case json::value_t::number_integer:
      return static_cast<T>(value.get_ref<const json::number_integer_t&>());
    case json::value_t::number_float: {
      // Bounds are [lowest, 2^digits), e.g. [-2147483648, 2147483648) for int32_t. -0.5 cuts to
      // -0.0, which passes for an unsigned type and reads as 0; NaN fails both comparisons, so it
      // throws.
      const double cut = std::trunc(value.get_ref<const json::number_float_t&>());
      const double lowest = static_cast<double>(std::numeric_limits<T>::lowest());
      const double beyond = std::ldexp(1.0, std::numeric_limits<T>::digits);
      if (!(cut >= lowest && cut < beyond)) {
        throw json::out_of_range::create(406, "number overflow converting " + value.dump(), &value);
      }
      return static_cast<T>(cut);
    }
    // Booleans give 1 or 0 for uint32_t members; for any other type they fall through to the type
    // error.
    case json::value_t::boolean:
      // Only the unsigned 32-bit switches take true and false.
      if constexpr (std::is_same_v<T, uint32_t>) return value.get<bool>() ? 1 : 0;
      [[fallthrough]];
    default:
      TypeError("number", value);
  }
}

template <typename T>
T ReadValue(const json& value) {
  // Chosen at compile time from the member's value type; any type but these first three goes to
  // ReadNumber.
  if constexpr (std::is_same_v<T, std::string>) {
    return ReadString(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!value.is_array()) TypeError("array", value);
    std::vector<std::string> texts;
    // A single non-string element throws, and the member keeps its old value.
    for (const json& element : value) texts.push_back(ReadString(element));
    return texts;
  } else if constexpr (std::is_same_v<T, HeldJson>) {
    return HeldJson(value);
  } else {
    return ReadNumber<T>(value);
  }
}

}  // namespace

// Construction and copying allocate a fresh json, so copies do not share a tree.
HeldJson::HeldJson(const json& value) : value_(std::make_unique<json>(value)) {}
HeldJson::HeldJson(const HeldJson& other) : value_(std::make_unique<json>(*other.value_)) {}
HeldJson& HeldJson::operator=(const HeldJson& other) {
  if (this != &other) value_ = std::make_unique<json>(*other.value_);
  return *this;
}
HeldJson::~HeldJson() = default;

bool HeldJson::operator==(const HeldJson& other) const { return *value_ == *other.value_; }

void to_json(json& out, const HeldJson& held) { out = held.value(); }

void from_json(const json& value, InstallConfig& config) {
  // A non-object input leaves config as it was, without throwing.
  if (!value.is_object()) return;
  std::apply(
      [&](const auto&... key) {
        auto read = [&](const auto& k) {
          auto it = value.find(k.name);
          // A missing key leaves the member untouched, so from_json lays values over config rather
          // than resetting it.
          if (it == value.end()) return;
          auto& member = config.*k.member;
          // Keys are read in kKeys order; if one throws, the members read before it stay assigned.
          member = ReadValue<typename std::remove_reference_t<decltype(member)>::value_type>(*it);
        };
        (read(key), ...);
      },
      kKeys);
}

json GConfigToJson(const InstallConfig& config) {
  json out = json::object();
  std::apply(
      [&](const auto&... key) {
        auto write = [&](const auto& k) {
          // Unset members are left out; HeldJson members are written through to_json above.
          if (const auto& member = config.*k.member) out[k.name] = *member;
        };
        (write(key), ...);
      },
      kKeys);
  return out;
}

}  // namespace config
