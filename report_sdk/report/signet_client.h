// The analytics client's interface: every operation static, the state process-wide. Start-up calls
// InitSDK, hands over the common parameters and their getters, and from then on any thread reports
// events; packing runs on the reporting thread, storing and sending on the transport's threads.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "report_sdk/report/request_params.h"
#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/signet_request.h"

namespace report_sdk {

using SignetParamGetters = std::map<std::string, std::function<std::string()>>;

class SignetClient {
 public:
  // Keeps the configuration (with the debug key in debug mode; logging off otherwise), prepares the
  // settings files, queues the events reported so far and starts the transport.
  static void InitSDK(const SignetConfig& config);
  static void UninitSDK();

  // Merges the parameters into the common ones (keys and values made UTF-8); adds "A3" when missing.
  static void set_common_params(const SignetParams& params);
  // Builds the event's request and queues it; never waits for the network. Before InitSDK the event
  // waits, and is prepared and packed by InitSDK. Call the two setters before the first report after
  // InitSDK: reports read the common parameters and getters without a lock.
  static void Report(const std::string& event_code, const SignetParams& params,
                     Signet::RequestPriority priority = Signet::RequestPriority::kNormal);

  static const SignetConfig& config();
  static const SignetParams& common_params();
  static void set_common_param_getters(const SignetParamGetters& getters);
  static const SignetParamGetters& common_param_getters();
  // Computed on the first call, the same text afterwards.
  static const std::string& SignetDeviceId();

 protected:
  // The event's full parameter map: its own parameters, the common ones, the fixed keys, then the
  // getters, each step replacing what came before.
  static SignetParams PrepareParams(const std::string& event_code, const SignetParams& params, int64_t event_time);

 private:
  // Prepares and packs the event and hands it to the transport.
  static void QueueRequest(const std::string& event_code, const SignetParams& params,
                           Signet::RequestPriority priority, int64_t event_time);
};

namespace signet {

// The text when it is UTF-8; else read in the ANSI code page; "Invalid UTF-8 String" when neither
// gives UTF-8.
std::string EnsureUtf8(const std::string& text);

// Writes every entry of `source` into `target`; with `convert`, keys and values made UTF-8 first.
void MergeParams(SignetParams* target, const SignetParams& source, bool convert);

// The running executable's file name.
std::string ExecutableName();

// The report counter of this executable in the client's settings file, raised by one: "1" for the
// first event of an executable name and application key. The file keeps a mark a block ahead, so
// values survive restarts and crashes without repeating, though a restart may skip some.
std::string NextLogCounter();

// The sequence time that another program writes into the second settings file; empty when none.
std::string ReadSeqTime();

}  // namespace signet

}  // namespace report_sdk
