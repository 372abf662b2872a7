// The analytics wire's tag codec over arbitrary bytes: each record of the wire read from them, as
// its fields or as a struct at tag 0. A record that reads must write, and what it writes must read
// back and write again to the same bytes (for the records whose maps hold texts; the others keep
// encoded entries they never write back).
//
// Input: one byte choosing the record and the form, then the bytes to read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>

#include "report_sdk/report/signet_packets.h"
#include "report_sdk/report/tag_input_stream.h"
#include "report_sdk/report/tag_output_stream.h"

namespace {

struct Kind {
  std::function<std::unique_ptr<report_sdk::TagStruct>()> make;
  bool round_trips;
};

const Kind kKinds[] = {
    {[] { return std::make_unique<report_sdk::EventRecord>(); }, true},
    {[] { return std::make_unique<report_sdk::RequestPackage>(); }, true},
    {[] { return std::make_unique<report_sdk::SocketRequestPackage>(); }, true},
    {[] { return std::make_unique<report_sdk::SocketResponsePackage>(); }, false},
    {[] { return std::make_unique<report_sdk::ReplyPacket>(); }, false},
    {[] { return std::make_unique<report_sdk::ResponsePackage>(); }, true},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

int Read(report_sdk::TagStruct& record, std::string_view bytes, bool as_struct) {
  report_sdk::TagInputStream in(bytes);
  return as_struct ? in.ReadStruct(&record, 0) : record.ReadFields(in);
}

report_sdk::TagBuffer Write(const report_sdk::TagStruct& record, bool as_struct) {
  report_sdk::TagOutputStream out;
  if (as_struct) {
    out.WriteStruct(record);
  } else {
    record.WriteFields(out);
  }
  if (out.status() != report_sdk::kTagOk) {
    std::fprintf(stderr, "a record that was read does not write: %s\n", record.name());
    std::abort();
  }
  return out.TakeBytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] >= 2 * kKindCount) return -1;
  const Kind& kind = kKinds[data[0] % kKindCount];
  const bool as_struct = data[0] >= kKindCount;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::unique_ptr<report_sdk::TagStruct> record = kind.make();
  if (Read(*record, bytes, as_struct) != report_sdk::kTagOk || !kind.round_trips) return 0;
  const report_sdk::TagBuffer written = Write(*record, as_struct);
  std::unique_ptr<report_sdk::TagStruct> again = kind.make();
  if (Read(*again, written, as_struct) != report_sdk::kTagOk || Write(*again, as_struct) != written) {
    std::fprintf(stderr, "%s does not read back what it wrote\n", record->name());
    std::abort();
  }
  return 0;
}
