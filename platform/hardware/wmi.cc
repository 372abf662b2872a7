/*
 * Answers WMI-style connections and WQL queries from the "wmi" value of the machine description,
 * falling back to the host's board and processor when a class is not described there. Connect
 * checks the COM apartment and the namespace, then yields a Services object. ExecQuery splits
 * "SELECT … FROM class" into words and finds the class's described objects. It turns each property
 * into a Variant on an Object and returns them in an Enumerator that Next walks once. A "fail"
 * string in "wmi" makes the step it names fail with kFail.
 */
#include "platform/hardware/wmi.h"

#include <optional>

#include "platform/core/machine_json.h"
#include "platform/core/small_file.h"
#include "platform/hardware/cpuid.h"
#include "platform/hardware/security_center.h"

namespace platform::wmi {
namespace {

// Empty unless "wmi" is an object whose "fail" is a string; {"fail": "query"} gives "query".
std::string FailingStep() {
  nlohmann::json wmi = MachineValue("wmi");
  nlohmann::json step = wmi.is_object() ? wmi.value("fail", nlohmann::json()) : nlohmann::json();
  return step.is_string() ? step.get<std::string>() : std::string();
}

// Strings, booleans and integers map to their Variant types; null, floating numbers, arrays and
// objects stay kNull.
Variant VariantFrom(const nlohmann::json& value) {
  Variant v;
  if (value.is_string()) {
    v.type = Variant::Type::kText;
    v.text = Utf8ToUtf16(value.get<std::string>());
  } else if (value.is_boolean()) {
    v.type = Variant::Type::kBool;
    v.flag = value.get<bool>();
  } else if (value.is_number_integer()) {
    v.type = Variant::Type::kInt32;
    v.number = value.get<int32_t>();
  }
  return v;
}

std::optional<std::string> FirmwareText(const char* name) {
  std::optional<std::string> value = ReadSmallFile(std::string("/sys/class/dmi/id/") + name);
  if (value && !value->empty() && value->back() == '\n') value->pop_back();  // the file's own line end
  return value;
}

// The processor's brand text (CPUID 0x80000002-4) without its surrounding blanks.
std::string ProcessorName() {
  std::string brand;
  // Three leaves of four registers, four bytes each, give 48 characters, each register read low
  // byte first.
  for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    CpuidRegisters r = Cpuid(leaf);
    for (uint32_t word : {r.eax, r.ebx, r.ecx, r.edx}) {
      for (int i = 0; i < 4; ++i) brand += static_cast<char>((word >> (8 * i)) & 0xFF);
    }
  }
  // The text ends at its first NUL, if any.
  brand = brand.substr(0, brand.find('\0'));
  size_t first = brand.find_first_not_of(' ');
  // Trims spaces at both ends; a brand of only blanks gives empty text.
  return first == std::string::npos ? std::string() : brand.substr(first, brand.find_last_not_of(' ') - first + 1);
}

// The described objects of a class; Win32_BaseBoard falls back to the host's board and
// Win32_Processor to the processor's brand.
std::optional<nlohmann::json> ClassObjects(const std::string& class_name) {
  // A described class wins over both fallbacks, even when its list is empty.
  nlohmann::json wmi = MachineValue("wmi");
  if (wmi.is_object()) {
    for (auto& [name, objects] : wmi.items()) {
      // "fail" is never taken as a class, whatever the query names.
      if (name != "fail" && EqualsNoCase(Utf8ToUtf16(name), Utf8ToUtf16(class_name))) {
        // A described class whose value is not an array has no objects, but it is still a known
        // class.
        return objects.is_array() ? objects : nlohmann::json::array();
      }
    }
  }
  if (EqualsNoCase(Utf8ToUtf16(class_name), u"Win32_Processor")) {
    return nlohmann::json::array({{{"Name", ProcessorName()}}});
  }
  if (EqualsNoCase(Utf8ToUtf16(class_name), u"Win32_BaseBoard")) {
    std::optional<std::string> vendor = FirmwareText("board_vendor");
    // Without a board vendor file the class is known but has no objects.
    if (!vendor) return nlohmann::json::array();
    return nlohmann::json::array(
        {{{"Manufacturer", *vendor}, {"Product", FirmwareText("board_name").value_or(std::string())}}});
  }
  // Unknown class: ExecQuery turns this into kInvalidClass.
  return std::nullopt;
}

// Blanks separate words and a comma is a word of its own: "Name,Product" gives Name, ",", Product.
std::vector<WString> Words(WStringView text) {
  std::vector<WString> words;
  WString word;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u',') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      if (c == u',') words.push_back(u",");
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// Case-insensitive linear search; with duplicate names the first put wins.
com::HResult Object::Get(WStringView property, Variant* value) const {
  for (const auto& [name, stored] : properties_) {
    if (EqualsNoCase(name, property)) {
      *value = stored;
      return com::kOk;
    }
  }
  return kNotFound;
}

// Appends without replacing an earlier value of the same name.
void Object::Put(WStringView property, Variant value) { properties_.emplace_back(WString(property), std::move(value)); }

std::optional<Object> Enumerator::Next() {
  if (next_ >= objects_.size()) return std::nullopt;
  return objects_[next_++];
}

com::HResult Services::ExecQuery(WStringView language, WStringView query, std::optional<Enumerator>* results) const {
  results->reset();
  if (!EqualsNoCase(language, u"WQL")) return kInvalidQueryType;
  // Checked before parsing, so even a malformed query fails with kFail.
  if (FailingStep() == "query") return com::kFail;
  // SELECT <* | name [, name]...> FROM <class>
  std::vector<WString> words = Words(query);
  // The shortest query is SELECT, one item, FROM and a class.
  if (words.size() < 4 || !EqualsNoCase(words[0], u"SELECT")) return kInvalidQuery;
  std::vector<WString> selected;
  size_t i = 1;
  bool all = false;
  // Commas are skipped, so "SELECT Name Product FROM X" is also accepted.
  for (; i < words.size() && !EqualsNoCase(words[i], u"FROM"); ++i) {
    if (words[i] == u",") continue;
    if (words[i] == u"*") {
      all = true;
    } else {
      selected.push_back(words[i]);
    }
  }
  // FROM must be followed by exactly one word; "SELECT * FROM A B" stops at i = 2 with five words
  // and is rejected. "*" cannot be mixed with names.
  if (i + 2 != words.size() || (!all && selected.empty()) || (all && !selected.empty())) return kInvalidQuery;
  const std::string class_name = Utf16ToUtf8(words[i + 1]);
  // The namespace chosen at Connect decides where the class is looked up.
  std::optional<nlohmann::json> described = security_center_ ? SecurityCenterObjects(class_name) : ClassObjects(class_name);
  if (!described) return kInvalidClass;

  std::vector<Object> objects;
  for (const auto& entry : *described) {
    if (!entry.is_object()) continue;
    Object object;
    if (all) {
      for (auto& [name, value] : entry.items()) object.Put(Utf8ToUtf16(name), VariantFrom(value));
    } else {
      for (const WString& name : selected) {
        nlohmann::json value;  // a property the description leaves out is null
        for (auto& [described_name, described_value] : entry.items()) {
          // The last case-insensitive match wins; the query's own spelling of the name is stored.
          if (EqualsNoCase(Utf8ToUtf16(described_name), name)) value = described_value;
        }
        object.Put(name, VariantFrom(value));
      }
    }
    objects.push_back(std::move(object));
  }
  results->emplace(std::move(objects));
  return com::kOk;
}

com::HResult Services::SetProxyBlanket(uint32_t /*authn_service*/, uint32_t /*authz_service*/, uint32_t authn_level,
                                       uint32_t impersonation_level) {
  // Only the two levels are checked; the services passed in are ignored.
  if (authn_level > 6 || impersonation_level > 4) return kInvalidArgument;
  if (FailingStep() == "blanket") return com::kFail;
  return com::kOk;
}

com::HResult Connect(WStringView name_space, std::optional<Services>* services) {
  services->reset();
  // COM must be initialised before the namespace is even looked at.
  if (com::CurrentApartment() == com::Apartment::kNone) return com::kNotInitialized;
  // Asking for SecurityCenter2 where it is absent falls through to kInvalidNamespace.
  bool security_center = EqualsNoCase(name_space, u"ROOT\\SecurityCenter2") && SecurityCenterPresent();
  if (!security_center && !EqualsNoCase(name_space, u"ROOT\\CIMV2")) return kInvalidNamespace;
  // A bad namespace is reported before any injected failure.
  if (FailingStep() == "connect") return com::kFail;
  services->emplace(security_center);
  return com::kOk;
}

}  // namespace platform::wmi
