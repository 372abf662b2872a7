// The analytics client's start-up settings, and the process's stored copy of them that every part
// of the client reads.
#pragma once

#include <cstdint>
#include <string>

namespace report_sdk {

struct SignetConfig {
  std::string app_key;      // names the database, the first-process mark and the INI files; in every request
  int32_t uploader_mode = 0;  // 1: TCP uploader; anything else: the HTTP uploader, which delivers nothing
  std::string extra_text1, extra_text2, extra_text3;  // kept and given back, read nowhere
  bool debug = false;       // the client logs, and its debug key replaces app_key
  std::string db_folder;    // UTF-8; empty: the default folder
  int32_t use_storage = 0;  // non-zero: queue requests in the database; 0: in memory only
  int32_t stop_wait_ms = 0;  // how long a stop waits for the queues to drain
  // Where reports go and the key that debug mode uses (from the settings).
  std::string report_host;
  uint16_t report_port = 0;
  std::string debug_app_key;
};

// Empty (every text empty, every number zero) until the client starts and stores its settings.
const SignetConfig& StoredSignetConfig();
// Written once, by the thread that starts the client and before its worker starts; read without a
// lock afterwards.
void StoreSignetConfig(const SignetConfig& config);

}  // namespace report_sdk
