// What the task and handler tests share: a host that keeps every call it gets, a configuration of
// the test's own handed to a task through its context, a task whose routines the test calls as Main
// and the stages would, and the process-wide configuration values the handlers read, set for one
// test and put back after it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/product_env.h"
#include "src/config/global_config.h"
#include "src/impl/engine_context.h"
#include "src/impl/install_interface.h"
#include "src/report/reporter.h"

namespace impl {

namespace impl_test {

class RecordingHost : public IInstallNotify {
 public:
  using Call = std::variant<InstallEvent, AppInstallState, InstallerParams, InstallCtrl>;

  bool NotifyInstallEvent(const InstallEvent& event) override {
    Keep(event);
    return true;
  }
  bool NotifyAppInstallState(const AppInstallState& state) override {
    Keep(state);
    return true;
  }
  bool NotifyInstallerParamsChange(const InstallerParams& params) override {
    Keep(params);
    return true;
  }
  void OnInstallCtrl(const InstallEvent& event) override {}
  void OnAppInstallCtrl(const AppInstallState& state) override {}
  void OnUserInstallCtrl(const InstallCtrl& ctrl) override { Keep(ctrl); }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  template <typename T>
  std::vector<T> calls_of() {
    std::vector<T> of;
    for (const Call& call : calls()) {
      if (const T* c = std::get_if<T>(&call)) of.push_back(*c);
    }
    return of;
  }
  bool WaitForCalls(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

 private:
  void Keep(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    arrived_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Call> calls_;
};

// The configuration a task of the test reads and writes; nothing of it is process-wide.
struct TestEngine {
  config::GConfig config{std::vector<platform::WString>{u"TessaroInstaller.exe"}};
  EngineContext context() { return {config, velmora_report::Reporter::GetInstance(), base::MultiInst::Instance()}; }
};

class ScriptedTask : public InstallImpl {
 public:
  // Components of types 1, 2, ...
  ScriptedTask(std::weak_ptr<IInstallNotify> notify, EngineContext context, size_t component_count)
      : InstallImpl(std::move(notify), context) {
    for (size_t i = 0; i < component_count; ++i) components_.push_back({.type = static_cast<int32_t>(i + 1)});
  }
  InstErrorCode Main() override { return kInstOk; }
  void Stop() override {}
  void Pause() override {}
  void Resume() override {}

  using InstallImpl::NotifyCancel;
  using InstallImpl::NotifyComplete;
  using InstallImpl::NotifyError;
  using InstallImpl::NotifyInstallEnd;
  using InstallImpl::NotifyInstalling;
  using InstallImpl::NotifyInstallStart;
  using InstallImpl::NotifyStart;
};

// The configuration values of one run, restored when the scope ends.
class ConfigScope {
 public:
  ConfigScope() : saved_config_(config::GlobalConfig().install_config) {
    config::GConfig& config = config::GlobalConfig();
    saved_action_ = config.install_action;
    saved_sdk_product_ = config.sdk_product;
    saved_rid_ = config.rid;
    saved_tips_ = config.show_install_tips;
  }
  ~ConfigScope() {
    config::GConfig& config = config::GlobalConfig();
    config.install_config = saved_config_;
    config.install_action = saved_action_;
    config.sdk_product = saved_sdk_product_;
    config.rid = saved_rid_;
    config.show_install_tips = saved_tips_;
  }
  ConfigScope(const ConfigScope&) = delete;
  ConfigScope& operator=(const ConfigScope&) = delete;

 private:
  config::InstallConfig saved_config_;
  int saved_action_ = 0;
  std::string saved_sdk_product_;
  std::string saved_rid_;
  bool saved_tips_ = false;
};

}  // namespace impl_test

}  // namespace impl
