/*
 * Runs the installer window headless for tests. The WindowTest constructor saves the global
 * configuration fields it changes, builds a machine root with three described drives, loads a skin
 * archive and sets known configuration values; the destructor puts all of it back. Start builds
 * the InstallWindow with Services(), can hand it a ScriptedTask, runs Exec on an async thread and
 * polls the kit driver until the modal window shows. Each service answers from the fixture's World
 * under its mutex and holds a copy of services_in_use_, so teardown can wait until no window
 * thread still holds one.
 */
#include "tests/wrapper/window_test_support.h"

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/file_write.h"
#include "src/wrapper/install_wrapper.h"
#include "ui/skin_archive.h"

using platform::WString;

namespace wrapper {

namespace window_test {

using namespace std::chrono_literals;

// Counts the call, runs the script if there is one (an empty Script does nothing) and reports
// success whatever the script did. The script may block here through Hold until a Release or Stop.
impl::InstErrorCode ScriptedTask::Main() {
  ++main_calls;
  if (script_) script_(*this);
  return impl::kInstOk;
}

// Each stop is counted and noted before anything else, even when ignores_stop makes it return
// early. Otherwise it wakes a Hold in progress and makes cancelled the final status, so a held
// Main can return.
void ScriptedTask::Stop() {
  ++stops;
  if (note) note("stop");
  // With ignores_stop set, a Hold keeps waiting and the task's status is left unchanged.
  if (ignores_stop.load()) return;
  {
    // released_ is set under the mutex before notify_all, so a waiter cannot miss the release
    // between testing its predicate and going to sleep.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  signal_.notify_all();
  SetFinalStatus(impl::kInstStatusCancelled);
}

// A final code goes to SetFinalStatus and any other code to SetStatus. Only then is the event
// sent, so the task's status is already set when the host hears of the event.
void ScriptedTask::Send(const impl::InstallEvent& event) {
  if (impl::IsFinalStatus(event.code)) {
    SetFinalStatus(event.code);
  } else {
    SetStatus(event.code);
  }
  SendInstallEvent(event);
}

// Waits until released_ is true or 30 s of real time pass. The predicate form also covers a
// Release that came before the wait, and spurious wakeups. released_ is never cleared, so after
// one release every later Hold returns at once.
void ScriptedTask::Hold() {
  std::unique_lock lock(mutex_);
  signal_.wait_for(lock, 30s, [this] { return released_; });
}

void ScriptedTask::Release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  signal_.notify_all();
}

// Paints a whole ARGB32 surface in one colour and encodes it as PNG into a string. color is read
// as 0xAARRGGBB through the shifts: 0xFF336699 gives alpha 0xFF, red 0x33, green 0x66 and blue
// 0x99, each divided by 255.
std::string Png(int width, int height, uint32_t color) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
  cairo_paint(cr);
  // The context can go before encoding, because the painted pixels stay on the surface.
  cairo_destroy(cr);
  std::string png;
  // The callback appends each encoded chunk to the string passed as closure and always reports
  // success, so the write side never stops the encoding.
  cairo_surface_write_to_png_stream(
      surface,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &png);
  cairo_surface_destroy(surface);
  return png;
}

// Snapshot of every global configuration field the fixture overwrites. The constructor fills it
// and the destructor writes it back, and its member order must match the aggregate initialiser in
// the constructor.
struct WindowTest::SavedConfig {
  config::InstallConfig install_config;
  uint32_t ctrl_flags;
  int auto_continue_count;
  bool use_outer_resource;
  bool disable_self_update;
  uint64_t parent_installer_window_handle;
  std::optional<int> window_top, window_left;
  WString component_dir, install_dir, data_dir;
  std::vector<base::DiskInfo> disk_list;
  uint64_t disk_space_required;
  std::vector<config::CarouselImage> carousel_images;
  int install_ui;
  int install_action;
  bool fetch_app_detail;
  std::string app_detail_text;
  // The three members from here on are outside the aggregate initialiser, which ends at
  // app_detail_text. The constructor sets them afterwards.
  bool app_info_asked = false;
  WString recommended_disk_root;
  config::ServiceQueries services;
};

namespace {

// Reads the whole file in binary mode through its stream buffer, so no line endings are
// translated.
std::string ReadBinary(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

WindowTest::WindowTest() {
  config::GConfig& config = config::GlobalConfig();
  // The snapshot is taken before any field changes, so the destructor restores the values this
  // test found.
  saved_ = std::make_unique<SavedConfig>(SavedConfig{
      config.install_config, config.ctrl_flags, config.auto_continue_count, config.use_outer_resource,
      config.disable_self_update, config.parent_installer_window_handle, config.window_top, config.window_left,
      config.component_dir, config.install_dir, config.data_dir, config.disk_list, config.disk_space_required,
      config.carousel_images, config.install_ui, config.install_action, config.fetch_app_detail,
      config.app_detail_text});
  saved_->app_info_asked = config.app_info_asked;
  saved_->recommended_disk_root = config.recommended_disk_root;
  saved_->services = config.services;
  root_.SetSettings({{"ui_backend", "headless"}});
  // The drive folders exist before DescribeMachine points at them. D has 500 GiB free on a
  // spinning disk, E has 1 GiB on a solid-state disk, and F is removable and FAT32.
  for (const char* drive : {"D", "E", "F"}) std::filesystem::create_directories(root_.dir() / "drives" / drive);
  root_.DescribeMachine({{"drives",
                          {{"D", {{"path", "drives/D"}, {"solid_state", false}, {"free_bytes", 500ull << 30}}},
                           {"E", {{"path", "drives/E"}, {"solid_state", true}, {"free_bytes", 1ull << 30}}},
                           {"F", {{"path", "drives/F"}, {"file_system", "FAT32"}, {"type", "removable"}}}}}});
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", ReadBinary(TESSARO_SKIN_ZIP));
  config.install_config = config::InstallConfig{};
  config.install_config.pullup_type = 0;  // no store to launch unless a test asks
  config.ctrl_flags = 0;
  config.auto_continue_count = 0;
  config.use_outer_resource = false;
  config.disable_self_update = false;
  config.parent_installer_window_handle = 0;
  config.window_top.reset();
  config.window_left.reset();
  config.install_dir = u"C:\\Program Files\\Quillon\\Tessaro";
  config.data_dir = u"C:\\Program Files\\Quillon\\TessaroData";
  config.component_dir = u"C:\\Program Files\\Quillon\\TessaroData\\Component";
  config.disk_list.clear();
  // 10 GiB required: more than E's 1 GiB free and less than D's 500 GiB.
  config.disk_space_required = 10ull << 30;
  config.carousel_images.clear();
  config.install_ui = 0;
  config.install_action = 3;
  config.fetch_app_detail = false;
  config.app_detail_text = "{}";  // the app's size was asked at start-up
  config.app_info_asked = true;
  config.recommended_disk_root.clear();
  // The app-size query records the asking thread under the world's lock, so a test can check which
  // thread asked. It returns whatever app_info holds at that moment.
  config.services.app_info = [world = &world_](const std::string&) {
    std::lock_guard lock(world->mutex);
    world->app_info_asks.push_back(std::this_thread::get_id());
    return world->app_info;
  };
  // The quit guard is reset at both the start and the end, so its state does not carry from one
  // test into the next.
  ResetQuitGuardForTesting();
}

WindowTest::~WindowTest() {
  // Only a window that has not already ended is asked to close, with code 1.
  if (window_ && !Ended()) window_->Close(1);
  if (exec_.valid() && exec_.wait_for(end_limit_) != std::future_status::ready) {
    // The run's thread still uses the world, the root and the configuration that this end would take
    // away, and its future would wait for it for ever: the program cannot go on.
    ADD_FAILURE() << "the window's Exec did not return within " << end_limit_.count()
                  << " ms of its close; the test program stops here";
    std::fflush(stdout);
    // _Exit skips destructors and atexit handlers, one of which would block on the running future.
    // stdout is flushed by hand first because _Exit does not flush it.
    std::_Exit(1);
  }
  exec_ = {};  // the run's copy of the window goes with it
  window_.reset();
  // A thread of the window (the app's details, the carousel, the support group) may outlive it
  // while it asks the world: the world, the root and the configuration stay until it has let go.
  EXPECT_TRUE(WaitFor([this] { return services_in_use_.use_count() == 1; }))
      << "a thread of the window still holds the test's services";
  // The skin archive is cleared before the configuration is restored.
  ui::UseSkinArchive(u"", "");
  config::GConfig& config = config::GlobalConfig();
  const SavedConfig& s = *saved_;
  config.install_config = s.install_config;
  config.ctrl_flags = s.ctrl_flags;
  config.auto_continue_count = s.auto_continue_count;
  config.use_outer_resource = s.use_outer_resource;
  config.disable_self_update = s.disable_self_update;
  config.parent_installer_window_handle = s.parent_installer_window_handle;
  config.window_top = s.window_top;
  config.window_left = s.window_left;
  config.component_dir = s.component_dir;
  config.install_dir = s.install_dir;
  config.data_dir = s.data_dir;
  config.disk_list = s.disk_list;
  config.disk_space_required = s.disk_space_required;
  config.carousel_images = s.carousel_images;
  config.install_ui = s.install_ui;
  config.install_action = s.install_action;
  config.fetch_app_detail = s.fetch_app_detail;
  config.app_detail_text = s.app_detail_text;
  config.app_info_asked = s.app_info_asked;
  config.recommended_disk_root = s.recommended_disk_root;
  config.services = s.services;
  ResetQuitGuardForTesting();
}

// Every lambda captures the world by pointer and in_use by value. in_use is never read inside the
// lambdas: it only keeps the shared count raised while a copy lives.
WindowServices WindowTest::Services() {
  WindowServices services;
  World* world = &world_;
  // Every answer holds `in_use`: the fixture waits until no copy of them is left.
  const std::shared_ptr<const int>& in_use = services_in_use_;
  services.fetch_support_group = [world, in_use] {
    std::function<common::SupportGroup()> answer;
    {
      std::lock_guard lock(world->mutex);
      answer = world->support_group;
    }
    // The world's function is copied under the lock and called outside it, so an answer that takes
    // the world's lock itself cannot deadlock. With none set, a fixed group is returned.
    return answer ? answer() : common::SupportGroup{"123456789", "https://support.example/join"};
  };
  services.app_detail = [world, in_use](const std::string& pkg) {
    std::lock_guard lock(world->mutex);
    world->app_detail_asks.push_back(pkg);
    return world->detail;
  };
  // A world download function, when set, replaces the default. Otherwise download_succeeds decides
  // by URL, and on success icon_bytes is written to the host path mapped from the Windows path, or
  // an 8x8 PNG when icon_bytes is empty. The result is false when the path has no host mapping or
  // the write returns non-zero.
  auto download = [world, in_use](const std::string& url, const platform::WString& path, uint64_t max_bytes) {
    ++world->downloads;
    if (world->download) return world->download(url, path, max_bytes);
    if (!world->download_succeeds(url)) return false;
    auto host = platform::ToHostPath(path);
    std::string bytes;
    {
      std::lock_guard lock(world->mutex);
      bytes = world->icon_bytes.empty() ? Png(8, 8, 0xFF336699) : world->icon_bytes;
    }
    return host && platform::WriteHostFile(*host, bytes) == 0;
  };
  services.download = download;
  // The fallback always fails, so only the primary download can produce a file.
  services.fallback_download = [in_use](const std::string&, const platform::WString&, uint64_t) { return false; };
  // Every request is recorded first. With answer_box set, it is called after the lock is released.
  // Otherwise queued answers are used in order, and 1 is returned once the queue is empty.
  services.message_box = [world, in_use](const MessageBoxRequest& request) {
    std::function<int(const MessageBoxRequest&)> answer_box;
    {
      std::lock_guard lock(world->mutex);
      world->boxes.push_back(request);
      answer_box = world->answer_box;
      if (!answer_box) {
        if (world->box_answers.empty()) return 1;
        const int answer = world->box_answers.front();
        world->box_answers.pop_front();
        return answer;
      }
    }
    return answer_box(request);
  };
  services.feedback_box = [world, in_use](uint64_t, const std::string& source, const common::SupportGroup&) {
    std::lock_guard lock(world->mutex);
    world->feedback_boxes.push_back(source);
    return 8;
  };
  // Picks are consumed in order. An empty queue and a queued nullopt both mean that no folder was
  // chosen.
  services.pick_folder = [world, in_use](uint64_t) -> std::optional<platform::WString> {
    std::lock_guard lock(world->mutex);
    if (world->picks.empty()) return std::nullopt;
    auto pick = world->picks.front();
    world->picks.pop_front();
    return pick;
  };
  services.open_page = [world, in_use](const platform::WString& url) {
    std::lock_guard lock(world->mutex);
    world->pages.push_back(url);
  };
  // Goes into the same events list as the task's notes, so a test can check their relative order.
  services.release_instance_mark = [world, in_use] { world->Note("release mark"); };
  return services;
}

bool WindowTest::Start(std::optional<ScriptedTask::Script> task_script) {
  // Each Start gets a fresh set of services. When a task is given, the window owns it and task_ is
  // only a raw pointer into it.
  window_ = std::make_shared<InstallWindow>(Services());
  // nullopt installs no task. The default argument is an empty Script, which still installs a task
  // whose Main does nothing.
  if (task_script) {
    auto task = std::make_unique<ScriptedTask>(window_, *task_script);
    task->note = [world = &world_](const std::string& what) { world->Note(what); };
    task_ = task.get();
    window_->SetInstallImpl(std::move(task));
  }
  // The async lambda holds its own shared_ptr to the window. That copy goes when the destructor
  // clears exec_.
  exec_ = std::async(std::launch::async, [window = window_] { window->Exec(); });
  // Polls until a visible modal window of the installer class is listed, recording its handle, or
  // until Exec ends. The result is true only when a handle was found, so an Exec that ends before
  // showing gives false.
  return WaitFor([this] {
    for (const ui::WindowSummary& w : ui::KitDriver().Windows()) {
      if (w.class_name == "velmora_install" && w.visible && w.modal) {
        handle_ = w.handle;
        return true;
      }
    }
    return Ended();
  }) && handle_ != 0;
}

// A zero-timeout poll of the future. It is false when no run was started.
bool WindowTest::Ended() { return exec_.valid() && exec_.wait_for(0s) == std::future_status::ready; }

bool WindowTest::WaitForEnd() { return exec_.valid() && exec_.wait_for(20s) == std::future_status::ready; }

std::optional<ui::ControlState> WindowTest::Control(const std::string& name) {
  return ui::KitDriver().Control(handle_, name);
}

bool WindowTest::Click(const std::string& name) { return ui::KitDriver().Click(handle_, name); }

// Moves the kit's virtual clock, not real time.
bool WindowTest::Advance(std::chrono::milliseconds by) { return ui::KitDriver().AdvanceClock(by); }

// Returns the size of the window whose handle Start recorded, or an empty Size once it is no
// longer listed.
ui::Size WindowTest::WindowSize() {
  for (const ui::WindowSummary& w : ui::KitDriver().Windows()) {
    if (w.handle == handle_) return {w.width, w.height};
  }
  return {};
}

// Polls every 2 ms for up to 20 s of real time, then checks once more after the deadline. A
// condition that turns true during the last sleep is still seen.
bool WindowTest::WaitFor(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

}  // namespace window_test

}  // namespace wrapper
