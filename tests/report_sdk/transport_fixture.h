// A started analytics client in a test's machine root: the configuration, the event queue's rows
// as the database holds them, and a fake clock moved a worker pass at a time. The client starts
// once per process, and keeps its parameters, counters and device id for the process: each test
// that starts it or reads them begins with
//   if (testing_support::RanInOwnProcess()) return;
#pragma once

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/fake_clock.h"
#include "platform/objects/image_section.h"
#include "report_sdk/report/analytics_settings.h"
#include "report_sdk/report/signet_client.h"
#include "report_sdk/report/storage.h"
#include "report_sdk/report/transport_mgr.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace report_sdk {

namespace report_sdk_test {

inline SignetConfig ClientConfig(uint16_t port) {
  SignetConfig config = SignetConfigFromSettings();
  config.report_host = "127.0.0.1";
  if (port != 0) config.report_port = port;
  config.uploader_mode = 1;
  config.use_storage = 1;
  config.db_folder = "C:\\events";
  config.stop_wait_ms = 1000;
  return config;
}

// Rows of the event queue as the database holds them (0 while it does not exist).
inline int RowCount(const testing_support::TempMachineRoot& root, const std::string& app_key,
                    const char* where = "1") {
  const std::filesystem::path file = root.DriveC() / "events" / ("sc_" + app_key + "_0e.db");
  if (!std::filesystem::exists(file)) return 0;
  SQLite::Database db(file.string(), SQLite::OPEN_READONLY, 5000);
  return db.execAndGet(std::string("SELECT COUNT(*) FROM signet_events WHERE ") + where).getInt();
}

// Moves the clock one worker pass (300 ms) at a time, each time once the worker waits on it again
// and no attempt is under way, until `done` holds; false when that does not happen within `real`
// time.
inline bool Pump(base::FakeClock& clock, const std::function<bool()>& done,
                 std::chrono::seconds real = std::chrono::seconds(60)) {
  const TransportMgr& transport = TransportMgr::Instance();
  const auto deadline = std::chrono::steady_clock::now() + real;
  uint64_t advanced_at = 0;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    const uint64_t passes = transport.passes();
    if (passes > advanced_at && clock.BlockedCount() > 0 && transport.attempts_under_way() == 0) {
      advanced_at = passes;
      clock.Advance(std::chrono::milliseconds(300));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

class TransportTest : public testing::Test {
 protected:
  TransportTest() { std::filesystem::create_directories(root_.DriveC() / "events"); }
  ~TransportTest() override {
    StopClient();
    fake_.reset();
    platform::CloseImageSections();
  }

  // Long waits from now on pass only when the test moves the clock.
  void UseFakeClock() { fake_.emplace(clock_); }
  // The stop's own wait passes at once on the fake clock.
  void StopClient() {
    clock_.SetAutoAdvance(true);
    TransportMgr::Instance().Stop();
  }

  int Rows(const char* where = "1") const { return RowCount(root_, SignetClient::config().app_key, where); }

  // Rows that an earlier process of the key left free: "installer_stage" events with log ids
  // backlog-0, backlog-1...
  void StoreBacklog(int count) {
    const SignetConfig config = ClientConfig(0);
    StoreSignetConfig(config);
    RequestStorage store;
    ASSERT_TRUE(store.Init(config.db_folder, config));
    for (int i = 0; i < count; ++i) {
      std::shared_ptr<SignetRequest> request =
          MakeSignetRequest("installer_stage", {{"log_id", "backlog-" + std::to_string(i)}, {"seq", "0"}});
      int64_t id = 0;
      ASSERT_TRUE(store.RecordRequest(*request, 0, &id));
    }
  }

  testing_support::TempMachineRoot root_;
  base::FakeClock clock_;
  std::optional<base::ScopedClockOverride> fake_;
};

}  // namespace report_sdk_test

}  // namespace report_sdk
