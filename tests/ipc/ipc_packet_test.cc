/*
 * Checks the text form of IPC packets both ways, along with the packet constructor's defaults and
 * the client-name helpers. PacketText writes members in key order with no spaces and leaves out
 * any optional member that is unset. ParsePacket reads that text back and returns null wherever
 * from_json throws JsonFieldError, or wherever the text is not a JSON object. The tests below
 * build packets by hand or through the constructor, then compare the exact text that comes out.
 */
#include "ipc/ipc_packet.h"

#include <gtest/gtest.h>

#include <regex>
#include <nlohmann/json.hpp>

#include "ipc/client_type.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "ipc/json_fields.h"
#include "platform/core/thread_info.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using nlohmann::json;

namespace {

// Sets every optional member so that all keys appear in the text; to_process_id of 0 shows that a
// zero value still counts as present, and the content carries three non-ASCII bytes.
IpcPacket FullPacket() {
  IpcPacket p;
  p.from = VezkInstaller;
  p.to = VezkAppstore;
  p.msg_id = kMsgPseudoProtocol;
  p.data = {{"content", "tessaro://install?name=\xE4\xB8\xAD"}};
  p.uac = true;
  p.handle_self_ipc = true;
  p.send_time_us = 1700000000123456ull;
  p.unique_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  p.from_process_id = 4242;
  p.to_process_id = 0;
  p.response_channel = "TessaroInstaller.exe-0F8FAD5B-D9CB-469F-A165-70867728950E";
  return p;
}

}  // namespace

TEST(IpcPacketText, MembersInByteOrderCompactWithNonAsciiAsItIs) {
  EXPECT_EQ(PacketText(FullPacket()),
            "{\"data\":{\"content\":\"tessaro://install?name=\xE4\xB8\xAD\"},\"from\":10008,\"from_process_id\":4242,"
            "\"handle_self_ipc\":true,\"msg_id\":10003,"
            "\"response_channel\":\"TessaroInstaller.exe-0F8FAD5B-D9CB-469F-A165-70867728950E\","
            "\"send_time_us\":1700000000123456,\"to\":40001,\"to_process_id\":0,\"uac\":true,"
            "\"unique_id\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"}");
  // With only the required members set, the text has null data and no optional keys at all.
  IpcPacket bare;
  bare.from = VezkPczqvSdk;
  bare.to = VezkInstaller;
  bare.msg_id = kMsgInstallCtrl;
  EXPECT_EQ(PacketText(bare), "{\"data\":null,\"from\":20001,\"msg_id\":50002,\"to\":10008}");
}

// Each text must parse and be written again byte for byte, so false, zero and negative values,
// array or string data, and an empty object all survive the round trip.
TEST(IpcPacketText, ReadingAndWritingAgainKeepsAbsentMembersAbsent) {
  const std::string texts[] = {
      PacketText(FullPacket()),
      "{\"data\":[1,\"x\"],\"from\":40001,\"msg_id\":7,\"to\":10008}",
      "{\"data\":{},\"from\":40001,\"msg_id\":7,\"to\":10008,\"to_process_id\":0}",
      "{\"data\":\"s\",\"from\":-5,\"handle_self_ipc\":false,\"msg_id\":-1,\"to\":10008,\"uac\":false}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::shared_ptr<IpcPacket> packet = ParsePacket(text);
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(PacketText(*packet), text);
  }
  // texts[1] has none of the optional keys, so after parsing, each optional must still be empty
  // rather than defaulted.
  std::shared_ptr<IpcPacket> bare = ParsePacket(texts[1]);
  EXPECT_FALSE(bare->uac || bare->handle_self_ipc || bare->send_time_us || bare->unique_id || bare->from_process_id ||
               bare->to_process_id || bare->response_channel);
}

TEST(IpcPacketText, MissingMembersAndWrongKindsAreErrors) {
  const json good = json::parse(PacketText(FullPacket()));
  struct Case {
    const char* key;
    json value;  // null with `remove` = the key is left out
    bool remove;
  };
  // Each case breaks one member of a good packet: 2147483648 is one past the int32 maximum,
  // send_time_us must be a non-negative integer, and an explicit null is refused where a missing
  // optional key is allowed.
  const Case cases[] = {
      {"from", nullptr, true},
      {"to", nullptr, true},
      {"msg_id", nullptr, true},
      {"data", nullptr, true},
      {"from", "10008", false},
      {"from", 10008.0, false},
      {"to", 2147483648ll, false},
      {"to", -2147483649ll, false},
      {"msg_id", true, false},
      {"uac", 1, false},
      {"uac", nullptr, false},
      {"handle_self_ipc", "true", false},
      {"send_time_us", -1, false},
      {"send_time_us", 1.5, false},
      {"unique_id", 5, false},
      {"from_process_id", "1", false},
      {"to_process_id", nullptr, false},
      {"response_channel", json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.remove ? " missing" : " = " + c.value.dump()));
    json j = good;
    if (c.remove) {
      j.erase(c.key);
    } else {
      j[c.key] = c.value;
    }
    IpcPacket packet;
    // The same fault is checked twice, as a throw from from_json and as a null result from
    // ParsePacket.
    EXPECT_THROW(from_json(j, packet), JsonFieldError);
    EXPECT_EQ(ParsePacket(j.dump()), nullptr);
  }
  // Empty text, non-JSON, a JSON array or string, and a truncated object all give null rather than
  // an exception.
  for (const char* text : {"", "not json", "[1,2]", "\"packet\"", "{\"from\":1,\"to\":2,\"msg_id\":3"}) {
    EXPECT_EQ(ParsePacket(text), nullptr) << text;
  }
  // -2147483648 and 2147483647 are the two ends of int32, so both must be taken.
  EXPECT_NE(ParsePacket("{\"data\":null,\"from\":-2147483648,\"msg_id\":2147483647,\"to\":0}"), nullptr)
      << "the ends of the 32-bit range";
}

// Any local process of the user can send a packet: one nested deep enough to overflow the stack of
// whatever copies its data is refused, as data at the nesting limit is taken.
TEST(IpcPacketText, DataNestedBeyondTheLimitIsRefused) {
  // Builds data that is depth arrays deep, for example depth 2 gives [[]]; 255 is taken and 257 is
  // refused, and 200000 checks that refusal comes before any deep recursion.
  const auto packet = [](size_t depth) {
    return "{\"data\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"from\":1,\"msg_id\":3,\"to\":2}";
  };
  std::shared_ptr<IpcPacket> at_limit = ParsePacket(packet(255));
  ASSERT_NE(at_limit, nullptr);
  json copied = at_limit->data;
  EXPECT_EQ(copied, at_limit->data);
  EXPECT_EQ(ParsePacket(packet(257)), nullptr);
  EXPECT_EQ(ParsePacket(packet(200000)), nullptr);
}

// TempMachineRoot gives the constructor a private machine root to work under.
TEST(IpcPacket, TheConstructorFillsEveryOptionalButTheResponseChannel) {
  testing_support::TempMachineRoot root;
  const uint64_t before = SystemTimeUs();
  IpcPacket p(VezkInstaller, VezkAppstore, kMsgPseudoProtocol, {{"content", "x"}}, true);
  EXPECT_EQ(p.from, VezkInstaller);
  EXPECT_EQ(p.to, VezkAppstore);
  EXPECT_EQ(p.msg_id, 10003);
  EXPECT_EQ(p.data, json({{"content", "x"}}));
  EXPECT_EQ(p.uac, std::optional<bool>(true)) << "tests run as root";
  EXPECT_EQ(p.handle_self_ipc, std::optional<bool>(true));
  ASSERT_TRUE(p.send_time_us);
  EXPECT_GE(*p.send_time_us, before);
  EXPECT_LE(*p.send_time_us, SystemTimeUs());
  ASSERT_TRUE(p.unique_id);
  EXPECT_TRUE(std::regex_match(*p.unique_id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << *p.unique_id;
  // A second packet must receive a different unique_id, so ids are generated per packet.
  EXPECT_NE(*p.unique_id, IpcPacket(VezkInstaller, VezkAppstore, 1, nullptr, false).unique_id.value());
  EXPECT_EQ(p.from_process_id, std::optional<uint64_t>(platform::CurrentProcessId()));
  EXPECT_EQ(p.to_process_id, std::optional<uint64_t>(0));
  EXPECT_FALSE(p.response_channel);
  // The four-argument form takes its sender from IpcContext::Instance().
  EXPECT_EQ(IpcPacket(VezkAppstore, 1, nullptr, false).from, IpcContext::Instance().own_client_type())
      << "the short form sends as the process's own type";
}

// The state is encoded twice: data is a JSON string holding the dumped object, so its quotes are
// escaped in the packet text.
TEST(IpcPacket, AnInstallerStatePayloadIsAStringThatParsesAgain) {
  // The installer state travels as a JSON string whose characters are the state object's text.
  const json state = {{"hwnd", 1234}, {"product_id", "p"}, {"state", "installing"}};
  IpcPacket p;
  p.from = VezkInstaller;
  p.to = VezkPczqvSdk;
  p.msg_id = kMsgInstallerState;
  p.data = state.dump();
  const std::string text = PacketText(p);
  EXPECT_NE(text.find("\"data\":\"{\\\"hwnd\\\":1234,\\\"product_id\\\":\\\"p\\\",\\\"state\\\":\\\"installing\\\"}\""),
            std::string::npos)
      << text;
  std::shared_ptr<IpcPacket> received = ParsePacket(text);
  ASSERT_NE(received, nullptr);
  ASSERT_TRUE(received->data.is_string());
  EXPECT_EQ(json::parse(received->data.get<std::string>()), state);
}

// Only the exact listed numbers have names; neighbours such as 10007 and 40002, as well as 0 and
// -1, are UNKNOWN, and HasClientName must agree with the name in every case.
TEST(ClientNames, RowsNameChannelsAndEverythingElseIsUnknown) {
  const std::pair<int32_t, const char*> cases[] = {
      {10008, "VezkInstaller"}, {10011, "VezkInstallerDownloader"}, {20001, "VezkPczqvSdk"}, {40001, "VezkAppstore"},
      {10006, "VezkAssistant"}, {70001, "VezkVedori"},              {10001, "AppStore"},     {0, "UNKNOWN"},
      {10007, "UNKNOWN"},       {10012, "UNKNOWN"},                 {10015, "UNKNOWN"},      {10018, "UNKNOWN"},
      {-1, "UNKNOWN"},          {40002, "UNKNOWN"},
  };
  for (auto [type, name] : cases) {
    EXPECT_EQ(GetClientName(static_cast<ClientType>(type)), name) << type;
    EXPECT_EQ(HasClientName(static_cast<ClientType>(type)), std::string(name) != "UNKNOWN") << type;
  }
  // Passing true adds the "Global\\" prefix; passing false gives the bare name.
  EXPECT_EQ(GetInitedMutexName(VezkInstaller, true), "Global\\velmora_ipc_inited_VezkInstaller");
  EXPECT_EQ(GetInitedMutexName(VezkAppstore, false), "velmora_ipc_inited_VezkAppstore");
}

// A default QueryStopDownload serializes to null, and only a given channel_id produces an object.
TEST(QueryPayloads, StopDownloadIsNullWithoutAChannelId) {
  EXPECT_EQ(json(QueryStopDownload{}).dump(), "null");
  EXPECT_EQ(json(QueryStopDownload{7}).dump(), "{\"channel_id\":7}");
}
