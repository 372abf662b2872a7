/*
 * Expands JSON store scripts into flat lists of timed packets and plays them. ReadStoreScript
 * checks each step, builds its packets in the shapes the installer reads, and gives every packet
 * the pause to wait before it. PlayStoreScript then waits and sends the packets in order, checking
 * a StopFlag before each one. ScriptedStore runs each script on its own thread, started from Play
 * or from a protocol URL a trigger matches, and Stop sets the shared flag and joins the threads.
 */
#include "tools/ipc_stand_in/store_script.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "common/data/installer_app_install_state.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_send.h"

namespace ipc_stand_in {
namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr int32_t kInstaller = 10008;
// 100 MiB, the totalLength used when an install gives none.
constexpr uint64_t kDefaultTotalLength = 100ull << 20;

// The statuses of a store's install of an app, in the order it goes through them.
constexpr std::array<const char*, 6> kInstallStatuses = {"INIT", "active", "complete", "BeginInstall", "Installing",
                                                         "Installed"};

milliseconds Millis(const json& step, const char* key) {
  // A missing key means no wait; a negative one rejects the whole script.
  const int64_t ms = step.value(key, int64_t{0});
  if (ms < 0) throw std::invalid_argument(std::string(key) + " below 0");
  return milliseconds(ms);
}

// A fraction as the store writes it, six decimals whatever the locale.
std::string FractionText(double fraction) {
  std::array<char, 32> text{};
  // Fixed notation with six decimals: 0.25 gives "0.250000" and 1 gives "1.000000".
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), fraction, std::chars_format::fixed, 6);
  return std::string(text.data(), end);
}

// The state filled in over a new record and read back as the installer reads it, so a key of the
// wrong type fails here, and written as the installer's own writer writes it.
json AppStateData(const json& given) {
  if (!given.is_object()) throw std::invalid_argument("an app state is an object");
  json data = common::InstallerAppInstallState{};
  data.update(given);
  return json(data.get<common::InstallerAppInstallState>());
}

std::vector<json> AppInstallStates(const json& install) {
  const std::string until = install.value("until", "Installed");
  // The statuses run from INIT up to and including `until`; with `until` "active", only INIT and
  // the active states are made.
  const auto last = std::find(kInstallStatuses.begin(), kInstallStatuses.end(), until);
  if (last == kInstallStatuses.end()) throw std::invalid_argument("app_install cannot stop at " + until);
  const uint64_t total = install.value("total_length", kDefaultTotalLength);
  std::vector<double> percents = install.value("percents", std::vector<double>{0.25, 0.5, 0.75, 1.0});
  for (double p : percents) {
    if (!(p >= 0 && p <= 1)) throw std::invalid_argument("a percent is a fraction from 0 to 1");
  }
  json common = {{"pkgname", install.at("pkgname").get<std::string>()},
                 {"engineProgress", install.value("engine_progress", false)},
                 {"totalLength", std::to_string(total)},
                 {"downloadSpeed", install.value("download_speed", "0")}};
  if (install.contains("engine_name")) common["engine_name"] = install.at("engine_name");
  auto state = [&](const char* status, double fraction) {
    json given = common;
    given["status"] = status;
    given["percent"] = FractionText(fraction);
    // Bytes done, rounded down: 0.25 of the default 104857600 gives "26214400".
    given["completedLength"] = std::to_string(static_cast<uint64_t>(std::floor(fraction * static_cast<double>(total))));
    return AppStateData(given);
  };
  std::vector<json> states;
  // With the defaults this yields nine states: INIT at 0, four active states at 0.25 to 1, then
  // complete, BeginInstall, Installing and Installed at 1.
  for (auto status = kInstallStatuses.begin(); status <= last; ++status) {
    if (std::string_view(*status) == "INIT") {
      states.push_back(state(*status, 0));
    } else if (std::string_view(*status) == "active") {
      for (double p : percents) states.push_back(state(*status, p));
    } else {
      states.push_back(state(*status, 1));
    }
  }
  return states;
}

json InstallerParamsData(const json& given) {
  json data = {{"app_id", given.value("app_id", "")}, {"pseudo_protocol", given.value("pseudo_protocol", "")}};
  if (given.contains("show")) data["show"] = given.at("show").get<bool>();
  return data;
}

json EnvCheckData(const json& given) {
  json data = {{"result", given.at("result").get<int32_t>()}};
  if (given.contains("msg")) data["msg"] = given.at("msg").get<std::string>();
  return data;
}

// The packets of one step, before its repeats.
std::vector<std::pair<int32_t, json>> StepPackets(const json& step, const std::string& kind) {
  const json& body = step.at(kind);
  if (kind == "app_state") return {{ipc::kMsgInstallStateIn, AppStateData(body)}};
  if (kind == "installer_params") return {{ipc::kMsgInstallerParams, InstallerParamsData(body)}};
  if (kind == "env_check") return {{ipc::kMsgCheckEnvironment, EnvCheckData(body)}};
  if (kind == "send") return {{body.at("msg").get<int32_t>(), body.value("data", json())}};
  // Any kind not handled above is app_install, since ReadStep passes only known packet kinds here.
  std::vector<std::pair<int32_t, json>> packets;
  for (json& state : AppInstallStates(body)) packets.emplace_back(ipc::kMsgInstallStateIn, std::move(state));
  return packets;
}

void ReadStep(const json& step, StoreScript& script) {
  if (!step.is_object()) throw std::invalid_argument("a step is an object");
  static const std::array<const char*, 7> kKinds = {"wait_ms", "end", "app_state", "app_install",
                                                    "installer_params", "env_check", "send"};
  std::string kind;
  // Exactly one of the seven kind keys must be present; other keys are not counted.
  for (const char* known : kKinds) {
    if (!step.contains(known)) continue;
    if (!kind.empty()) throw std::invalid_argument("a step of two kinds: " + kind + " and " + known);
    kind = known;
  }
  if (kind.empty()) throw std::invalid_argument("a step of no known kind: " + step.dump());
  const milliseconds after = Millis(step, "after_ms");
  if (kind == "wait_ms") {
    // A pause is a step with msg_id 0 that waits after_ms plus wait_ms: after_ms 100 and wait_ms
    // 400 give one 500 ms pause.
    script.push_back({.wait = after + Millis(step, "wait_ms")});
    return;
  }
  if (kind == "end") {
    script.push_back({.wait = after, .end = true});
    return;
  }
  const int32_t to = step.value("to", kInstaller);
  const int repeat = step.value("repeat", 1);
  if (repeat < 1) throw std::invalid_argument("repeat below 1");
  const milliseconds every = Millis(step, "every_ms");
  // Only app_install has a gap between the packets of one round; the other kinds give one packet
  // per round.
  const milliseconds install_every = kind == "app_install" ? Millis(step.at(kind), "every_ms") : milliseconds(0);
  const std::vector<std::pair<int32_t, json>> packets = StepPackets(step, kind);
  for (int round = 0; round < repeat; ++round) {
    for (size_t i = 0; i < packets.size(); ++i) {
      // The first packet waits after_ms, the first packet of each later round waits every_ms, and
      // the rest wait the install gap: app_install with after 100, every 500, repeat 2 and gap 50
      // gives 100, 50 eight times, 500, 50 eight times.
      milliseconds wait = i > 0 ? install_every : round > 0 ? every : after;
      script.push_back({.wait = wait, .to = to, .msg_id = packets[i].first, .data = packets[i].second});
    }
  }
}

}  // namespace

StoreScript ReadStoreScript(const json& steps) {
  // Every step is read before anything plays, so one bad step rejects the whole script.
  if (!steps.is_array()) throw std::invalid_argument("a script is an array of steps");
  StoreScript script;
  for (const json& step : steps) ReadStep(step, script);
  return script;
}

std::vector<ProtocolTrigger> ReadProtocolTriggers(const json& triggers) {
  if (!triggers.is_array()) throw std::invalid_argument("protocol triggers are an array");
  std::vector<ProtocolTrigger> read;
  for (const json& trigger : triggers) {
    read.push_back({trigger.at("contains").get<std::string>(), ReadStoreScript(trigger.at("play"))});
  }
  return read;
}

void StopFlag::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  // Notified after the lock is released; waiters recheck set_ under the lock, so none misses the
  // change.
  changed_.notify_all();
}

bool StopFlag::is_set() {
  std::lock_guard lock(mutex_);
  return set_;
}

bool StopFlag::WaitFor(milliseconds wait) {
  std::unique_lock lock(mutex_);
  // wait_for returns true when set_ became true, so the result is true only when the whole wait
  // passed with the flag unset.
  return !changed_.wait_for(lock, wait, [this] { return set_; });
}

PlayEnd PlayStoreScript(ipc::IpcContext& context, const StoreScript& script, StopFlag& stop, const SentReport& report) {
  for (const ScriptStep& step : script) {
    // A zero wait skips the condition variable but still honours a stop seen before the step.
    if (stop.is_set() || (step.wait.count() > 0 && !stop.WaitFor(step.wait))) return PlayEnd::kStopped;
    if (step.end) return PlayEnd::kStoreEnds;
    if (step.msg_id == 0) continue;
    auto packet = std::make_shared<ipc::IpcPacket>(context.own_client_type(), static_cast<ipc::ClientType>(step.to),
                                                   step.msg_id, step.data, /*handle_self_ipc=*/false);
    const bool sent = ipc::Send(context, packet);
    if (report) report(*packet, sent);
  }
  return PlayEnd::kDone;
}

ScriptedStore::ScriptedStore(ipc::IpcContext& context, std::vector<ProtocolTrigger> triggers, SentReport report,
                             std::function<void()> on_end)
    : context_(context), triggers_(std::move(triggers)), report_(std::move(report)), on_end_(std::move(on_end)) {}

void ScriptedStore::Stop() {
  // The flag is set first so running scripts leave their waits; threads are swapped out under the
  // lock and joined outside it, and a second call, such as the destructor's, finds none.
  stop_.Set();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void ScriptedStore::Play(StoreScript script) {
  std::lock_guard lock(threads_mutex_);
  // Checked under the same lock that Stop swaps under, so once Stop has taken the list no new
  // thread is added.
  if (stop_.is_set()) return;
  threads_.emplace_back([this, script = std::move(script)] {
    // on_end_ runs on the script's thread, and only for an end step, not for a script that
    // finished or was stopped.
    if (PlayStoreScript(context_, script, stop_, report_) == PlayEnd::kStoreEnds && on_end_) on_end_();
  });
}

void ScriptedStore::OnProtocol(std::string_view url) {
  for (const ProtocolTrigger& trigger : triggers_) {
    // Every matching trigger starts its own thread with a copy of its script, and a trigger whose
    // text is empty matches every URL.
    if (url.find(trigger.contains) != std::string_view::npos) Play(trigger.script);
  }
}

void ScriptedStore::OnPacket(const ipc::IpcPacket& packet) {
  if (packet.msg_id != ipc::kMsgPseudoProtocol || !packet.data.is_object()) return;
  const auto content = packet.data.find("content");
  if (content != packet.data.end() && content->is_string()) OnProtocol(content->get_ref<const std::string&>());
}

}  // namespace ipc_stand_in
