/*
 * Keeps each service as a registry key under the Services table and its running state as a marker
 * file in the machine root's services folder. Every call but ListServices first checks manager
 * access through OpenServiceManager. OpenService also requires a readable record, and Start, Stop
 * and Delete go through OpenService before they touch the marker or the key. A key counts as a
 * service only when it holds a four-byte REG_DWORD "Type"; its other values fall back to defaults
 * when they are absent or of another shape.
 */
#include "platform/registry/services.h"

#include <filesystem>
#include <optional>

#include "platform/core/admin_mode.h"
#include "platform/core/file_write.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr WStringView kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

WString ServiceKey(WStringView name) { return WString(kServicesKey) + u"\\" + WString(name); }

// A backslash would put the key one level deeper under Services; names must also be non-empty and
// at most 256 characters.
bool ValidName(WStringView name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(u"\\/") == WStringView::npos;
}

// The marker file of a running service, named by the service's name in lower case.
fs::path RunMarker(WStringView name) {
  // Lowered in ASCII so that names differing only in ASCII case share one marker, as they share
  // one key; '/' and NUL are replaced because neither can stand in a file name.
  std::string file = Utf16ToUtf8(ToLowerAscii(name));
  for (char& c : file) {
    if (c == '/' || c == '\0') c = '_';
  }
  return MachineRootDir() / "services" / (file + ".running");
}

bool IsRunning(WStringView name) {
  std::error_code ec;
  return fs::exists(RunMarker(name), ec);
}

uint32_t SetDword(RegKey& key, WStringView name, uint32_t value) {
  return key.SetValue(name, kRegDword, &value, sizeof value).error();
}

// Each UTF-16 unit becomes two bytes, low byte first, followed by a zero unit: "ab" is stored as
// 61 00 62 00 00 00, six bytes.
uint32_t SetText(RegKey& key, WStringView name, uint32_t type, WStringView text) {
  WString with_nul(text);
  with_nul += u'\0';
  std::string bytes;
  for (char16_t c : with_nul) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return key.SetValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size())).error();
}

std::optional<uint32_t> ReadDword(const RegKey& key, WStringView name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  // Anything but a four-byte REG_DWORD reads as absent, so ReadService's defaults apply; the bytes
  // are read low byte first.
  if (!key.ReadValue(name, &type, &data).ok() || type != kRegDword || data.size() != 4) return std::nullopt;
  return data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
}

WString ReadText(const RegKey& key, WStringView name) {
  uint32_t type = 0;
  std::vector<uint8_t> data;
  if (!key.ReadValue(name, &type, &data).ok() || (type != kRegSz && type != kRegExpandSz)) return {};
  WString text;
  // Reads byte pairs, low byte first, up to the first zero unit; an odd last byte is dropped, and
  // a value of another type reads as empty.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

// The service's record, none when the key is not a service's.
std::optional<ServiceConfig> ReadService(WStringView name) {
  RegKey key;
  // A key that cannot be opened or lacks a DWORD "Type" is no service, so OpenService reports 1060
  // for it and ListServices leaves it out.
  if (!key.Open(Hive::kLocalMachine, ServiceKey(name), kKeyRead).ok()) return std::nullopt;
  std::optional<uint32_t> type = ReadDword(key, u"Type");
  if (!type) return std::nullopt;
  ServiceConfig config;
  config.name = WString(name);
  config.type = *type;
  config.start_type = ReadDword(key, u"Start").value_or(kServiceDemandStart);
  config.error_control = ReadDword(key, u"ErrorControl").value_or(kServiceErrorIgnore);
  config.binary_path = ReadText(key, u"ImagePath");
  config.display_name = ReadText(key, u"DisplayName");
  return config;
}

}  // namespace

uint32_t OpenServiceManager() { return IsElevated() || IsAdministratorMode() ? kErrorSuccess : kErrorAccessDenied; }

uint32_t CreateService(const ServiceConfig& config) {
  // Access is checked before the name, so a caller without access is refused even when the name is
  // bad.
  if (uint32_t error = OpenServiceManager()) return error;
  if (!ValidName(config.name)) return kErrorInvalidName;
  // The lookup goes through the registry's folded names, so "Foo" blocks "foo".
  if (ReadService(config.name)) return kErrorServiceExists;
  RegKey key;
  if (uint32_t error = key.Create(Hive::kLocalMachine, ServiceKey(config.name), kKeyAllAccess).error()) return error;
  // Each write runs only if the ones before it succeeded; the first error is returned, and any
  // values already written stay on the key.
  uint32_t error = SetDword(key, u"Type", config.type);
  if (!error) error = SetDword(key, u"Start", config.start_type);
  if (!error) error = SetDword(key, u"ErrorControl", config.error_control);
  if (!error) error = SetText(key, u"ImagePath", kRegExpandSz, config.binary_path);
  // An empty display name stores the service's own name instead.
  if (!error) error = SetText(key, u"DisplayName", kRegSz, config.display_name.empty() ? config.name : config.display_name);
  return error;
}

uint32_t OpenService(WStringView name) {
  if (uint32_t error = OpenServiceManager()) return error;
  if (!ValidName(name) || !ReadService(name)) return kErrorServiceDoesNotExist;
  return kErrorSuccess;
}

uint32_t StartService(WStringView name) {
  if (uint32_t error = OpenService(name)) return error;
  if (IsRunning(name)) return kErrorServiceAlreadyRunning;
  fs::path marker = RunMarker(name);
  std::error_code ec;
  fs::create_directories(marker.parent_path(), ec);
  // Replaced whole, so a link planted at the marker is never written through.
  return WriteHostFile(marker, "") == kErrorSuccess ? kErrorSuccess : kErrorAccessDenied;
}

uint32_t StopService(WStringView name) {
  if (uint32_t error = OpenService(name)) return error;
  if (!IsRunning(name)) return kErrorServiceNotActive;
  std::error_code ec;
  fs::remove(RunMarker(name), ec);
  return ec ? WinErrorFromErrno(ec.value()) : kErrorSuccess;
}

uint32_t DeleteService(WStringView name) {
  if (uint32_t error = OpenService(name)) return error;
  // The marker is removed only once the key is gone, and a failure to remove it does not change
  // the result.
  if (uint32_t error = RegDeleteTree(Hive::kLocalMachine, ServiceKey(name)).error()) return error;
  std::error_code ec;
  fs::remove(RunMarker(name), ec);
  return kErrorSuccess;
}

std::vector<ServiceEntry> ListServices() {
  std::vector<ServiceEntry> services;
  RegKey table;
  if (!table.Open(Hive::kLocalMachine, kServicesKey, kKeyRead).ok()) return services;
  WString name;
  // Enumerates by index until EnumKey fails past the end; each subkey is read again through
  // ReadService.
  for (uint32_t i = 0; table.EnumKey(i, &name).ok(); ++i) {
    if (std::optional<ServiceConfig> config = ReadService(name)) services.push_back({*config, IsRunning(name)});
  }
  return services;
}

}  // namespace platform
