#include "ipc/ipc_query.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/strings.h"
#include "base/text_conv.h"
#include "ipc/channel_wrapper.h"
#include "ipc/elevation.h"
#include "ipc/ipc_send.h"
#include "ipc/json_fields.h"
#include "platform/core/json_parse.h"
#include "platform/core/thread_info.h"

namespace ipc {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kQueryStep(1000);
constexpr char kNullGuid[] = "00000000-0000-0000-0000-000000000000";

}  // namespace

std::string IpcQuerier::NewResponseChannelName() {
  std::string unique = base::CreateGuidString();
  if (unique == kNullGuid) {
    // Without a GUID every query of every process would share one channel and read others' answers.
    static std::atomic<uint64_t> count{0};
    unique = std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(++count);
  }
  return base::WideToUtf8(base::GetExeFileName()) + "-" + unique;
}

QueryResult IpcQuerier::DoQuery(IpcContext& context, ClientType to, QueryId id, const json& payload,
                                uint64_t timeout_ms, std::optional<bool> uac) {
  auto packet = std::make_shared<IpcPacket>(context.own_client_type(), to, kMsgQuery,
                                            json{{"data", payload}, {"query_id", static_cast<int32_t>(id)}}, false);
  packet->response_channel = NewResponseChannelName();
  packet->uac = ProcessElevated();
  if (context.stopping()) return {kQueryStopping, nullptr};
  // Connected before the request goes, so an early answer waits in the channel.
  ChannelWrapper response(*packet->response_channel, *packet->uac, ShmChannel::kReceiver);
  if (!response.connected()) return {kQueryNotSent, nullptr};
  // The time-out counts from before the send, so it bounds the whole query.
  base::Clock& clock = base::CurrentClock();
  const base::Clock::TimePoint deadline = clock.DeadlineAfter(std::chrono::milliseconds(timeout_ms));
  if (!Send(context, packet, uac)) return {kQueryNotSent, nullptr};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now());
    const auto step = std::clamp(left, std::chrono::milliseconds(1), kQueryStep);
    ShmBuffer buffer = response.channel()->Recv(static_cast<uint64_t>(step.count()));
    if (context.stopping()) return {kQueryStopping, nullptr};
    std::string_view text = ReceivedText(buffer);
    if (!buffer.empty() && text.size() <= kMaxAnswerBytes) {
      platform::ParsedJson<json> answer = platform::ParseJsonText(text);
      if (answer.ok()) return {kQueryAnswered, std::move(answer.value)};
      if (answer.error == platform::JsonParseError::kTooDeep) TLOG("ipc: answer to query {} refused: {}", id, answer.message);
    }
    // Tested after text that is not an answer too, so such text cannot keep a query waiting.
    if (clock.Now() >= deadline) return {kQueryTimedOut, nullptr};
  }
}

QueryResult IpcQuerier::DoQuery(ClientType to, QueryId id, const json& payload, uint64_t timeout_ms,
                                std::optional<bool> uac) {
  return DoQuery(IpcContext::Instance(), to, id, payload, timeout_ms, uac);
}

void IpcQueryResponser::Respond(IpcContext& context, std::shared_ptr<IpcPacket> packet) {
  int32_t id = 0;
  json payload;
  try {
    id = ToInt32(Member(packet->data, "query_id"), "query_id");
    payload = Member(packet->data, "data");
  } catch (const JsonFieldError&) {
    return;
  }
  std::optional<QueryHandler> handler = Find(id);
  if (!handler) return;
  context.RunDetached([&context, handler = std::move(*handler), packet = std::move(packet),
                       payload = std::move(payload), id] {
    // The response channel is a name in the object namespace, whatever the asker wrote there.
    ChannelWrapper channel(*packet->response_channel, packet->uac.value_or(true), ShmChannel::kSender);
    if (context.stopping()) return;
    const std::string text = handler(payload).dump();
    if (text.size() > kMaxAnswerBytes) {
      TLOG("ipc: answer to query {} not sent: {} bytes", id, text.size());
      return;
    }
    channel.SendText(text);
  });
}

}  // namespace ipc
