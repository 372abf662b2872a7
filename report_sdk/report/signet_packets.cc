/*
 * Encodes and decodes the five tagged packets of the analytics protocol, each field written and
 * read by its numeric tag in ascending order. Writers call every field's write and return the
 * stream's status afterwards, so a failure only shows at the end. Readers chain their reads
 * through Result, stop at the first one that fails and return its code. FillHeader takes the
 * application key from the stored configuration, so it must run after the client has stored it.
 */
#include "report_sdk/report/signet_packets.h"

#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/tag_input_stream.h"
#include "report_sdk/report/tag_output_stream.h"

namespace report_sdk {

namespace {

// Keeps the result of the last read; chained with && the reads stop at the first failure.
class Result {
 public:
  // Records every code, not only failures, so after a full chain the kept value is the last read's
  // kTagOk.
  bool operator()(int result) {
    result_ = result;
    return result == kTagOk;
  }
  // Converts to the kept code, letting each ReadFields return the Result directly.
  operator int() const { return result_; }

 private:
  int result_ = kTagOk;
};

}  // namespace

// Writes all eleven fields in tag order; a failing write does not stop the later calls, and the
// status returned is the stream's.
int EventRecord::WriteFields(TagOutputStream& out) const {
  out.WriteText(text0, 0);
  out.WriteText(text1, 1);
  out.WriteText(text2, 2);
  out.WriteText(event_code, 3);
  out.WriteInt32(int4, 4);
  out.WriteTextMap(params, 5);
  out.WriteByteList(bytes6, 6);
  out.WriteInt64(event_time, 7);
  out.WriteInt8(flag8, 8);
  out.WriteInt16(short9, 9);
  out.WriteText(text10, 10);
  return out.status();
}

int EventRecord::ReadFields(TagInputStream& in) {
  // The (void) cast discards the chain's boolean; the outcome lives in r.
  Result r;
  (void)(r(in.ReadText(&text0, 0, true)) &&
         r(in.ReadText(&text1, 1, true)) &&
         r(in.ReadText(&text2, 2, true)) &&
         r(in.ReadText(&event_code, 3, true)) &&
         r(in.ReadInt32(&int4, 4, true)) &&
         r(in.ReadTextMap(&params, 5, true)) &&
         r(in.ReadByteList(&bytes6, 6)) &&
         r(in.ReadInt64(&event_time, 7)) &&
         r(in.ReadInt8(&flag8, 8)) &&
         r(in.ReadInt16(&short9, 9, true)) &&
         r(in.ReadText(&text10, 10, true)));
  return r;
}

void RequestPackage::FillHeader() {
  platform = kPlatform;
  // This is empty until StoreSignetConfig has run.
  app_key = StoredSignetConfig().app_key;
  sdk_version = kSdkVersion;
  os = kOs;
}

int RequestPackage::WriteFields(TagOutputStream& out) const {
  out.WriteInt32(platform, 0);
  out.WriteText(app_key, 1);
  out.WriteText(text2, 2);
  out.WriteText(sdk_version, 3);
  // events holds records already encoded by the caller, written as one list.
  out.WriteList(events, 4);
  out.WriteText(text5, 5);
  out.WriteTextMap(map6, 6);
  out.WriteText(text7, 7);
  out.WriteText(text8, 8);
  out.WriteText(text9, 9);
  out.WriteText(os, 10);
  return out.status();
}

int RequestPackage::ReadFields(TagInputStream& in) {
  Result r;
  (void)(r(in.ReadInt32(&platform, 0, true)) &&
         r(in.ReadText(&app_key, 1, true)) &&
         r(in.ReadText(&text2, 2, true)) &&
         r(in.ReadText(&sdk_version, 3, true)) &&
         r(in.ReadList(&events, 4, true)) &&
         r(in.ReadText(&text5, 5, true)) &&
         r(in.ReadTextMap(&map6, 6, true)) &&
         r(in.ReadText(&text7, 7, true)) &&
         r(in.ReadText(&text8, 8, true)) &&
         r(in.ReadText(&text9, 9, true)) &&
         r(in.ReadText(&os, 10, true)));
  return r;
}

int SocketRequestPackage::WriteFields(TagOutputStream& out) const {
  out.WriteTextMap(header, 0);
  out.WriteByteList(body, 1);
  return out.status();
}

int SocketRequestPackage::ReadFields(TagInputStream& in) {
  Result r;
  (void)(r(in.ReadTextMap(&header, 0, true)) &&
         r(in.ReadByteList(&body, 1)));
  return r;
}

int SocketResponsePackage::WriteFields(TagOutputStream& out) const {
  out.WriteInt32(int0, 0);
  out.WriteTextMap(header, 1);
  out.WriteByteList(body, 2);
  out.WriteText(text3, 3);
  return out.status();
}

int SocketResponsePackage::ReadFields(TagInputStream& in) {
  Result r;
  (void)(r(in.ReadInt32(&int0, 0, true)) &&
         r(in.ReadMap(&header, 1, true)) &&
         r(in.ReadByteList(&body, 2)) &&
         r(in.ReadText(&text3, 3, false)));
  return r;
}

int ReplyPacket::WriteFields(TagOutputStream& out) const {
  // The reply packet's tags start at 1; there is no tag 0.
  out.WriteInt16(short1, 1);
  out.WriteInt8(int2, 2);
  out.WriteInt32(int3, 3);
  out.WriteInt32(int4, 4);
  out.WriteText(text5, 5);
  out.WriteText(text6, 6);
  // attributes holds the still-encoded attribute map, which DecodeResponsePackage decodes in a
  // second pass.
  out.WriteByteList(attributes, 7);
  out.WriteInt32(int8, 8);
  out.WriteTextMap(map9, 9);
  out.WriteTextMap(map10, 10);
  return out.status();
}

int ReplyPacket::ReadFields(TagInputStream& in) {
  Result r;
  (void)(r(in.ReadInt16(&short1, 1, true)) &&
         r(in.ReadInt8(&int2, 2)) &&
         r(in.ReadInt32(&int3, 3, false)) &&
         r(in.ReadInt32(&int4, 4, true)) &&
         r(in.ReadText(&text5, 5, true)) &&
         r(in.ReadText(&text6, 6, true)) &&
         r(in.ReadByteList(&attributes, 7)) &&
         r(in.ReadInt32(&int8, 8, false)) &&
         r(in.ReadMap(&map9, 9, false)) &&
         r(in.ReadMap(&map10, 10, false)));
  return r;
}

int ResponsePackage::WriteFields(TagOutputStream& out) const {
  // result is the verdict that CheckReply compares with kFailed.
  out.WriteInt32(result, 0);
  out.WriteText(text1, 1);
  out.WriteInt64(int2, 2);
  out.WriteText(text3, 3);
  return out.status();
}

int ResponsePackage::ReadFields(TagInputStream& in) {
  Result r;
  (void)(r(in.ReadInt32(&result, 0, true)) &&
         r(in.ReadText(&text1, 1, true)) &&
         r(in.ReadInt64(&int2, 2)) &&
         r(in.ReadText(&text3, 3, true)));
  return r;
}

}  // namespace report_sdk
