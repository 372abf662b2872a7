/*
 * Reads the serial, model and firmware texts of the first disk that answers, through four paths
 * that GetDiskId tries in turn until one returns true. The SMART and SCSI miniport paths get ATA
 * identify data and take serial, firmware and model from its words 10–19, 23–26 and 27–46 through
 * CSeqIDGenerator::DiskWordsToString. The storage query path gets a device descriptor whose fields
 * hold offsets of texts, which DecodeDiskIdString reads. Each path scans indexes 0 to 15 and stops
 * at the first that answers; a path that finds none leaves `id` as it was.
 */
#include "probe/disk_id.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "platform/hardware/disk_ids.h"
#include "probe/seq_id_generator.h"

namespace base::vezk_guid {
namespace {

constexpr uint32_t kMaxDrives = 16;
constexpr size_t kDescriptorBufferSize = 2048;
// Texts longer than this are cut before the flip; 255 is odd, so a cut text also loses its last
// character to the flip.
constexpr size_t kMaxDecodedText = 255;
// The first byte of the model words, which tells a miniport target that answered.
constexpr size_t kModelFirstByte = 54;

bool IsPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }
bool IsBlank(char c) { return c == ' '; }
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A blank counts as a zero digit, so the raw text "2 41" pairs as 0x20 and 0x41 and decodes to "
// A"; case is ignored, and -1 marks anything that is not hex.
int HexDigit(char c) {
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (IsBlank(c)) return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Gives the bytes only when every pair is zero or printable: "3132" gives "12", but "1234" fails
// because 0x12 is not printable, and the caller then keeps the raw text.
std::optional<std::string> ReadAsHex(std::string_view raw) {
  std::string bytes;
  for (size_t i = 0; i < raw.size(); i += 2) {
    int high = HexDigit(raw[i]);
    if (high < 0) return std::nullopt;
    if (i + 1 == raw.size()) break;  // an unpaired last digit is dropped
    int low = HexDigit(raw[i + 1]);
    if (low < 0) return std::nullopt;
    auto byte = static_cast<uint8_t>(high << 4 | low);
    if (byte != 0 && !IsPrintable(byte)) return std::nullopt;
    bytes += static_cast<char>(byte);
  }
  return bytes;
}

void FillFromIdentify(const platform::AtaIdentifyData& data, DiskId* id) {
  id->serial = CSeqIDGenerator::DiskWordsToString(data.data(), 10, 19);
  id->firmware = CSeqIDGenerator::DiskWordsToString(data.data(), 23, 26);
  id->model = CSeqIDGenerator::DiskWordsToString(data.data(), 27, 46);
}

bool GetDiskIdBySmartPath(bool shared_open, DiskId* id) {
  for (uint32_t drive = 0; drive < kMaxDrives; ++drive) {
    if (auto data = platform::SmartIdentify(drive, shared_open)) {
      FillFromIdentify(*data, id);
      return true;
    }
  }
  return false;
}

// Little-endian; byte 3 is widened to unsigned before its shift, so a set top bit lands in the
// sign of the result.
int32_t ReadInt32(const uint8_t* bytes) {
  return static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

bool IsLetterOrDigitAt(const std::string& text, size_t index) {
  return index < text.size() && std::isalnum(static_cast<unsigned char>(text[index]));
}

}  // namespace

std::string DecodeDiskIdString(const uint8_t* buffer, size_t size, int32_t offset, bool flip) {
  if (offset <= 0 || static_cast<size_t>(offset) >= size) return {};
  const char* start = reinterpret_cast<const char*>(buffer) + offset;
  // The raw text runs from the offset to the first zero byte or to the buffer's end.
  std::string_view raw(start, std::find(start, reinterpret_cast<const char*>(buffer) + size, '\0') - start);
  std::string text;
  if (std::optional<std::string> hex = ReadAsHex(raw)) {
    text = *hex;
  } else if (std::all_of(raw.begin(), raw.end(), [](char c) { return IsPrintable(static_cast<uint8_t>(c)); })) {
    text = raw;
  }
  if (text.size() > kMaxDecodedText) text.resize(kMaxDecodedText);
  // For example, "BADC" becomes "BADC\0", the swaps give "ABCD\0", and the cut leaves "ABCD";
  // "ABC" becomes "BA\0C" and is cut to "BA".
  if (flip) {
    // The terminating zero takes part: an odd last character trades places with it.
    text.push_back('\0');
    for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  }
  // Cuts at the first zero, which a hex pair "00" inside the text can also produce.
  text = text.substr(0, text.find('\0'));
  size_t first = 0;
  while (first < text.size() && IsWhiteSpace(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsWhiteSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool GetDiskIdBySmart(DiskId* id) { return GetDiskIdBySmartPath(false, id); }

bool GetDiskIdBySmartShared(DiskId* id) { return GetDiskIdBySmartPath(true, id); }

bool GetDiskIdByScsi(DiskId* id) {
  for (uint32_t port = 0; port < kMaxDrives; ++port) {
    bool answered = false;
    // Both targets are asked; the second one's texts replace the first one's.
    for (uint32_t target = 0; target < 2; ++target) {
      auto data = platform::ScsiMiniportIdentify(port, target);
      // A target counts as not answering when its data is missing or its first model byte is zero.
      if (!data || (*data)[kModelFirstByte] == 0) continue;
      FillFromIdentify(*data, id);
      answered = true;
    }
    if (answered) return true;
  }
  return false;
}

bool GetDiskIdByStorageQuery(DiskId* id) {
  for (uint32_t drive = 0; drive < kMaxDrives; ++drive) {
    auto descriptor = platform::QueryStorageDeviceDescriptor(drive);
    if (!descriptor) continue;
    // The descriptor goes into a zeroed 2048-byte buffer and is cut when it is longer, so offsets
    // beyond it read zeros and decode to empty texts.
    std::vector<uint8_t> buffer(kDescriptorBufferSize, 0);
    std::copy_n(descriptor->begin(), std::min(descriptor->size(), buffer.size()), buffer.begin());
    auto text_at = [&](size_t field, bool flip) {
      return DecodeDiskIdString(buffer.data(), buffer.size(), ReadInt32(&buffer[field]), flip);
    };
    std::string serial = text_at(platform::kDescriptorSerialNumberOffset, true);
    // Without a letter or digit at index 0 or 19 the serial is rejected and the next drive is
    // tried; model and firmware are read unflipped.
    if (!IsLetterOrDigitAt(serial, 0) && !IsLetterOrDigitAt(serial, 19)) continue;
    id->serial = serial;
    id->model = text_at(platform::kDescriptorProductIdOffset, false);
    id->firmware = text_at(platform::kDescriptorProductRevisionOffset, false);
    return true;
  }
  return false;
}

bool GetDiskId(DiskId* id) {
  // Short-circuits, so SMART opened shared is tried only when the other three fail.
  return GetDiskIdBySmart(id) || GetDiskIdByScsi(id) || GetDiskIdByStorageQuery(id) || GetDiskIdBySmartShared(id);
}

}  // namespace base::vezk_guid
