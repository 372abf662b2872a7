// Raw registry values for tests: exact bytes written and read through the machine's registry.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"

namespace testing_support {

using Bytes = std::vector<uint8_t>;

// UTF-16LE bytes of `text`, optionally followed by the terminating NUL.
inline Bytes Utf16Le(platform::WStringView text, bool with_nul = true) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  if (with_nul) out.insert(out.end(), {0, 0});
  return out;
}

// Little-endian bytes of a number, `size` bytes long (zeros past the number's eight).
inline Bytes LittleEndian(uint64_t value, size_t size) {
  Bytes out;
  for (size_t i = 0; i < size; ++i) out.push_back(i < sizeof value ? static_cast<uint8_t>(value >> (8 * i)) : 0);
  return out;
}

// Creates the key (with its parents) and writes the value; returns the first Windows error.
inline uint32_t PutRaw(platform::Hive hive, platform::WStringView key, platform::WStringView name, uint32_t type,
                       const Bytes& data, uint32_t view = 0) {
  platform::RegKey k;
  if (uint32_t err = k.Create(hive, key, platform::kKeyWrite | view).error()) return err;
  return k.SetValue(name, type, data.data(), static_cast<uint32_t>(data.size())).error();
}

// Reads a whole value; returns the Windows error of the open or the read.
inline uint32_t GetRaw(platform::Hive hive, platform::WStringView key, platform::WStringView name, uint32_t* type,
                       Bytes* data, uint32_t view = 0) {
  platform::RegKey k;
  if (uint32_t err = k.Open(hive, key, platform::kKeyRead | view).error()) return err;
  return k.ReadValue(name, type, data).error();
}

}  // namespace testing_support
