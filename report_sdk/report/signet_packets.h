// The records of the analytics wire. The client writes the first three (an event, the encrypted
// request package around it, the clear envelope) and reads the last three (the reply's envelope,
// its decrypted body, the verdict inside); the stand-in server does the reverse. Fields are named
// by meaning where the client gives them one, else by tag.
#pragma once

#include <cstdint>
#include <string>

#include "report_sdk/report/tag_containers.h"
#include "report_sdk/report/tag_struct.h"

namespace report_sdk {

// One event.
struct EventRecord : TagStruct {
  static constexpr char kName[] = "event.EventRecord";
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;

  std::string text0, text1, text2;
  std::string event_code;              // 3
  int32_t int4 = 0;
  TagMap params{"string"};             // 5: texts, values escaped
  std::string bytes6;                  // byte list of "char", always empty
  int64_t event_time = 0;              // 7: milliseconds since 1970
  int8_t flag8 = 1;
  int16_t short9 = 1;
  std::string text10;
};

// The encrypted content of a request.
struct RequestPackage : TagStruct {
  static constexpr char kName[] = "common.RequestPackage";
  static constexpr int32_t kPlatform = 2;
  static constexpr char kSdkVersion[] = "1.1.2.3";
  static constexpr char kOs[] = "win";
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;
  // Platform, application key (of the stored configuration), SDK version and system.
  void FillHeader();

  int32_t platform = 0;                          // 0
  std::string app_key;                           // 1
  std::string text2;
  std::string sdk_version;                       // 3
  TagArray events{EventRecord::kName};           // 4: encoded structs
  std::string text5;
  TagMap map6{"string"};
  std::string text7, text8, text9;
  std::string os;                                // 10
};

// The clear envelope of a request: the header (with the wrapped session key) and the ciphertext.
struct SocketRequestPackage : TagStruct {
  static constexpr char kName[] = "common.SocketRequestPackage";
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;

  TagMap header{"string"};  // 0
  std::string body;         // 1
};

// The clear envelope of a reply. The unused header map is kept as encoded entries.
struct SocketResponsePackage : TagStruct {
  static constexpr char kName[] = "common.SocketResponsePackage";
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;

  int32_t int0 = 0;
  TagMap header{"string"};  // 1
  std::string body;         // 2: the encrypted reply body
  std::string text3;
};

// The decrypted reply body after its 4-byte length. Unused maps are kept as encoded entries.
struct ReplyPacket : TagStruct {
  static constexpr char kName[] = "ReplyPacket";
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;

  int16_t short1 = 0;
  int8_t int2 = 0;
  int32_t int3 = 0;
  int32_t int4 = 0;
  std::string text5, text6;
  std::string attributes;  // 7: a map of texts to byte lists at tag 0
  int32_t int8 = 0;
  TagMap map9{"string"}, map10{"string"};
};

// The labels of the reply's attribute map; its "detail" entry holds a ResponsePackage struct.
inline constexpr char kAttributeValueLabel[] = "list<char>";
inline constexpr char kAttributeMapLabel[] = "map<string,list<char>>";
inline constexpr char kDetailAttribute[] = "detail";

// The server's verdict on a request.
struct ResponsePackage : TagStruct {
  static constexpr char kName[] = "common.ResponsePackage";
  static constexpr int32_t kFailed = -1;
  const char* name() const override { return kName; }
  int WriteFields(TagOutputStream& out) const override;
  int ReadFields(TagInputStream& in) override;

  int32_t result = 0;  // 0
  std::string text1;
  int64_t int2 = 0;
  std::string text3;
};

}  // namespace report_sdk
