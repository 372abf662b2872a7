// The window's downloaded pictures (carousel slides, the app's icon) against the stand-in services,
// in the user's temporary folder, which the desktop user may change under the installer: no link
// planted there is written or removed through, and no answer is taken past the largest picture the
// window would use.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "platform/core/host_path.h"
#include "src/wrapper/carousel_images.h"
#include "src/wrapper/install_wrapper.h"
#include "src/wrapper/window_services.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"
#include "tests/wrapper/window_test_support.h"

namespace wrapper {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int32_t kInstallResources = 2;
// Far past either cap, yet no more than a download that ignored its cap would write.
constexpr int64_t kFarPastEveryCap = int64_t{256} << 20;

// The folder both fixtures download into, as a host path; each case removes its parent and
// recreates it, so this one path stays valid across cases.
fs::path InstallResourcesHost() { return *platform::ToHostPath(base::GetProductTempDir(kInstallResources)); }

// Lists only the names directly inside `folder`, without recursing, so comparing the set checks
// both that nothing was added and that nothing was removed; it throws if the folder is missing.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Reads the whole file as binary; a file that cannot be opened gives an empty string, so a
// comparison with the expected bytes then fails.
std::string BytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path PicturePackages(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "pic.png", std::ios::binary) << window_test::Png(4, 4, 0xFF00FF00);
  return dir;
}

// Puts a link to `target` where `at` was (a folder moved aside keeps its files).
void PlantLink(const fs::path& at, const fs::path& target) {
  // symlink_status finds a link, even a dangling one, without following it; renaming moves a real
  // folder and its files aside, because create_symlink fails if anything is still at `at`.
  if (fs::exists(fs::symlink_status(at))) fs::rename(at, at.parent_path() / (at.filename().string() + ".moved"));
  fs::create_symlink(target, at);
}

class CarouselDownloads : public ::testing::Test {
 protected:
  // The folder at `outside_` is what the planted links point at; every case expects it to hold
  // exactly keep.txt afterwards.
  CarouselDownloads() {
    base::MultiInst::Instance().Init(u"Tessaro");
    fs::create_directories(outside_ / "77_Tessaro");
    std::ofstream(outside_ / "77_Tessaro" / "keep.txt") << "keep";
  }

  // root_ is declared before outside_ and server_, so it is built first and both of them can be
  // made from its folder.
  testing_support::TempMachineRoot root_;
  const fs::path outside_ = root_.dir() / "outside";
  testing_support::Devserver server_{root_, json::object(), PicturePackages(root_.dir() / "packages")};
};

TEST_F(CarouselDownloads, NoLinkInTheTemporaryFolderIsWrittenOrRemovedThrough) {
  ASSERT_TRUE(server_.ready());
  // Two identical URLs make the carousel need carousel_0.png and carousel_1.png, so there are two
  // downloads into the same channel folder.
  const std::vector<std::string> urls(2, server_.ProductionUrl("/files/pic.png"));
  const fs::path resources = InstallResourcesHost();
  const fs::path channel = resources / "77_Tessaro";
  struct Case {
    const char* what;
    std::function<void()> before_fetch;
    std::function<void()> before_first_download;
    bool ready;
  } cases[] = {
      {"install-resources is a link out of the machine", [&] { PlantLink(resources, outside_); }, [] {}, false},
      {"the channel's folder is a link", [&] { PlantLink(channel, outside_ / "77_Tessaro"); }, [] {}, true},
      {"the channel's folder is swapped for a link once made", [] {},
       [&] { PlantLink(channel, outside_ / "77_Tessaro"); }, false},
  };
  // A link at the channel folder that is found before the fetch still ends ready, with a real
  // folder in the link's place; a link at install-resources, or one swapped in after the folder
  // was made, ends not ready.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all deletes a link itself, not its target, so the previous case's link goes while
    // `outside_` keeps its files.
    fs::remove_all(resources.parent_path());
    fs::create_directories(resources);
    c.before_fetch();
    WindowServices services = DefaultWindowServices();
    bool planted = false;
    // The real download is copied into `web` so the wrapper does not call itself; std::exchange
    // makes before_first_download run once, before the first download only.
    services.download = [&, web = services.download](const std::string& url, const platform::WString& path,
                                                     uint64_t max_bytes) {
      if (!std::exchange(planted, true)) c.before_first_download();
      return web(url, path, max_bytes);
    };
    CarouselImages images(urls);
    images.Fetch("", 77, services);

    EXPECT_EQ(images.AllReady(), c.ready);
    EXPECT_EQ(NamesIn(outside_), std::set<std::string>{"77_Tessaro"});
    EXPECT_EQ(NamesIn(outside_ / "77_Tessaro"), std::set<std::string>{"keep.txt"});
    if (c.ready) {
      EXPECT_FALSE(fs::is_symlink(channel));
      EXPECT_EQ(NamesIn(channel), (std::set<std::string>{"carousel_0.png", "carousel_1.png"}));
    }
  }
}

TEST_F(CarouselDownloads, APicturePastTheLargestTheKitReadsIsStoppedAndLeavesNothing) {
  ASSERT_TRUE(server_.ready());
  // No length is announced: only counting stops it. Both stacks get it.
  ASSERT_TRUE(server_.AddFault({{"path", "/files/huge.png"}, {"size", kFarPastEveryCap}, {"chunked", true}}));
  CarouselImages images({server_.ProductionUrl("/files/pic.png"), server_.ProductionUrl("/files/huge.png")});
  images.Fetch("", 77, DefaultWindowServices());
  EXPECT_FALSE(images.AllReady());
  // Only the first picture remains; the capped second one leaves no carousel_1.png.
  EXPECT_EQ(NamesIn(InstallResourcesHost() / "77_Tessaro"), std::set<std::string>{"carousel_0.png"});
  EXPECT_EQ(server_.RequestsTo("/files/huge.png").size(), 2u);  // libcurl, then the second stack
}

class IconDownloads : public window_test::WindowTest {
 protected:
  IconDownloads() {
    base::MultiInst::Instance().Init(u"Tessaro");
    fs::create_directories(outside_);
    config::GConfig& config = config::GlobalConfig();
    // The app id names the icon's file, com.example.game.png, in install-resources.
    config.install_config.app_id = "com.example.game";
    config.fetch_app_detail = true;
  }

  // Runs the window until the app's details arrived (the name comes with them, after the icon's
  // download); its icon path then.
  platform::WString IconOfARun() {
    // Clearing the name makes the label read "Star Game" only once the details have arrived, so
    // the wait below really waits for them.
    config::GlobalConfig().install_config.display_name.reset();
    if (!Start(std::nullopt) || !WaitFor([this] { return Control("app_install_name_label")->text == u"Star Game"; })) {
      ADD_FAILURE() << "the app's details never came";
    }
    const platform::WString icon = window_->app_icon_path();
    window_->Close(1);
    EXPECT_TRUE(WaitForEnd());
    ResetQuitGuardForTesting();
    return icon;
  }

  const fs::path outside_ = root_.dir() / "outside";
  testing_support::Devserver server_{root_, json::object(), PicturePackages(root_.dir() / "packages")};
};

TEST_F(IconDownloads, TheAppsIconNeverGoesThroughALinkNorPastItsCap) {
  ASSERT_TRUE(server_.ready());
  testing_support::EnableEventLog(root_);
  ASSERT_TRUE(server_.AddFault({{"path", "/files/huge.png"}, {"size", kFarPastEveryCap}, {"chunked", true}}));
  const fs::path resources = InstallResourcesHost();
  const fs::path icon = resources / "com.example.game.png";
  const std::string picture = window_test::Png(4, 4, 0xFF00FF00);
  // The real download is taken once, before the loop, so each case's hook forwards to it and not
  // to an earlier hook.
  auto web = DefaultWindowServices().download;
  struct Case {
    const char* what;
    const char* icon_path;  // on the stand-in
    std::function<void()> before_download;
    bool shown;
  } cases[] = {
      {"a link at the icon's name", "/files/pic.png", [&] { PlantLink(icon, outside_ / "secret.txt"); }, true},
      {"install-resources swapped for a link", "/files/pic.png", [&] { PlantLink(resources, outside_); }, false},
      {"an icon past its cap", "/files/huge.png", [] {}, false},
  };
  // A link at the icon's own name is replaced by a real file holding the picture; a swapped
  // install-resources or an oversized icon leaves no icon and no path shown.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(resources.parent_path());
    fs::create_directories(resources);
    // The secret is rewritten on every case, so each check of its bytes applies to that case
    // alone.
    std::ofstream(outside_ / "secret.txt", std::ios::trunc) << "secret";
    world_.detail = data::AppDetail{"com.example.game", "Star Game", "", server_.ProductionUrl(c.icon_path), 1};
    // This hook runs before every download in the run, not just the first as in the carousel test.
    world_.download = [&](const std::string& url, const platform::WString& path, uint64_t max_bytes) {
      c.before_download();
      return web(url, path, max_bytes);
    };
    const platform::WString shown = IconOfARun();
    EXPECT_EQ(!shown.empty(), c.shown);
    EXPECT_EQ(NamesIn(outside_), std::set<std::string>{"secret.txt"});
    EXPECT_EQ(BytesOf(outside_ / "secret.txt"), "secret");
    if (c.shown) {
      EXPECT_FALSE(fs::is_symlink(icon));
      EXPECT_EQ(BytesOf(icon), picture);
    } else {
      // symlink_status also catches a dangling link left at the icon's name.
      EXPECT_FALSE(fs::exists(fs::symlink_status(icon)));
    }
  }
  // The hook holds the loop's case by reference, so it is cleared once the loop is over.
  world_.download = nullptr;
  // The answer past the cap was cut there, not fetched whole and refused afterwards.
  std::vector<std::string> errors;
  for (const testing_support::LoggedEvent& event : testing_support::ReadEventLog()) {
    if (event.event != "cgi_monitor" || !event.params.at("cgi_request_url").ends_with("/files/huge.png")) continue;
    const auto error = event.params.find("cgi_request_error_code");
    // A request that logged no error code counts as "none", so a download that went through whole
    // still appears in the list.
    errors.push_back(error == event.params.end() ? "none" : error->second);
  }
  EXPECT_EQ(errors, std::vector<std::string>{std::to_string(CURLE_FILESIZE_EXCEEDED)});
}

}  // namespace

}  // namespace wrapper
