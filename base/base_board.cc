/*
 * Reads the base board's manufacturer and product from WMI through the platform COM wrappers. The
 * manufacturer is read once per process into g_manufacturer by ReadManufacturer, which asks
 * WmiQueryFirstValue for one property and strips line feeds, blanks and the word "Manufacturer".
 * GetBaseBoardManufacturer takes that cached name, enters the multithreaded apartment, sets up COM
 * security and walks every board object for its product, then leaves COM again. When any step
 * fails, it returns the manufacturer alone.
 */
#include "base/base_board.h"

#include "base/once_value.h"
#include "base/text_conv.h"

namespace base {

namespace {

using platform::wmi::Variant;

base::OnceValue<std::string> g_manufacturer;

void EraseAll(std::string& text, std::string_view what) {
  // The search resumes at the erase position, because the following text has shifted there: "a  b"
  // minus " " gives "a b" and then "ab".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::string ReadManufacturer() {
  std::optional<Variant> value = WmiQueryFirstValue(u"SELECT Manufacturer FROM Win32_BaseBoard", u"Manufacturer");
  // A missing value, or one that is not text, gives an empty name, and the erasures leave it
  // empty.
  std::string text = value && value->type == Variant::Type::kText ? WideToUtf8(value->text) : std::string();
  EraseAll(text, "\n");
  EraseAll(text, " ");
  EraseAll(text, "Manufacturer");
  return text;
}

// The product of the last board object; empty when WMI cannot be asked.
std::optional<std::string> LastBoardProduct() {
  std::optional<platform::wmi::Services> services;
  if (!platform::com::Succeeded(platform::wmi::Connect(u"ROOT\\CIMV2", &services))) return std::nullopt;
  std::optional<platform::wmi::Enumerator> boards;
  if (!platform::com::Succeeded(services->ExecQuery(u"WQL", u"SELECT * FROM Win32_BaseBoard", &boards))) {
    return std::nullopt;
  }
  std::string product;
  // Each object whose Product can be read overwrites the one before, so the last one wins. A
  // non-text value sets it empty. With no objects, the result is an empty string rather than
  // nullopt, so the caller still appends "-".
  while (std::optional<platform::wmi::Object> board = boards->Next()) {
    Variant value;
    if (platform::com::Succeeded(board->Get(u"Product", &value))) {
      product = value.type == Variant::Type::kText ? WideToUtf8(value.text) : std::string();
    }
  }
  return product;
}

}  // namespace

std::optional<Variant> WmiQueryFirstValue(platform::WStringView query, platform::WStringView property) {
  // Deliberately left initialised: the apartment belongs to the thread from here on.
  if (!platform::com::Succeeded(platform::com::Initialize(platform::com::Apartment::kSingleThreaded))) {
    return std::nullopt;
  }
  std::optional<platform::wmi::Services> services;
  if (!platform::com::Succeeded(platform::wmi::Connect(u"ROOT\\CIMV2", &services))) return std::nullopt;
  std::optional<platform::wmi::Enumerator> results;
  if (!platform::com::Succeeded(services->ExecQuery(u"WQL", query, &results))) return std::nullopt;
  std::optional<platform::wmi::Object> first = results->Next();
  if (!first) return std::nullopt;
  Variant value;
  if (!platform::com::Succeeded(first->Get(property, &value))) return std::nullopt;
  return value;
}

void QueryBaseBoardManufacturer() { g_manufacturer.Get(ReadManufacturer); }

std::string GetBaseBoardManufacturer() {
  const std::string manufacturer = g_manufacturer.Get(ReadManufacturer);
  // Every path out after this Initialize, failed or not, calls Uninitialize exactly once.
  if (!platform::com::Succeeded(platform::com::Initialize(platform::com::Apartment::kMultithreaded))) {
    platform::com::Uninitialize();
    return manufacturer;
  }
  if (!platform::com::Succeeded(platform::com::InitializeSecurity())) {
    platform::com::Uninitialize();
    return manufacturer;
  }
  std::optional<std::string> product = LastBoardProduct();
  platform::com::Uninitialize();
  // Only nullopt gives the bare manufacturer; an empty product gives the manufacturer followed by
  // "-".
  if (!product) return manufacturer;
  return manufacturer + "-" + *product;
}

void ResetBaseBoardForTesting() { g_manufacturer.Reset(); }

}  // namespace base
