// What the installer window asks of the world outside it: the services it queries, the downloads,
// the boxes it opens over itself, the folder picker and the web pages. The window takes them as
// one record, so that tests answer for the world; the product uses DefaultWindowServices().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/data/app_detail.h"
#include "common/data/feedback_config_fetcher.h"
#include "platform/core/wide_text.h"

namespace wrapper {

// One message box over the window (TinyMessageBox).
struct MessageBoxRequest {
  uint64_t parent = 0;
  std::string card_id;
  std::string source_card_id;
  platform::WString title;
  platform::WString content;
  common::SupportGroup group;
  platform::WString confirm;
  platform::WString cancel;
};

struct WindowServices {
  // The support group the boxes offer (the recall service, else the built-in one).
  std::function<common::SupportGroup()> fetch_support_group;
  // The app-detail service's description of a package.
  std::function<std::optional<data::AppDetail>(const std::string& pkg_name)> app_detail;
  // A GET into the file at a Windows path over libcurl, of at most `max_bytes` (a longer answer is
  // stopped there and leaves nothing); true when it succeeded.
  std::function<bool(const std::string& url, const platform::WString& path, uint64_t max_bytes)> download;
  // The same over the fallback client.
  std::function<bool(const std::string& url, const platform::WString& path, uint64_t max_bytes)> fallback_download;
  // The box's close code: 1 confirm, 2 cancel, 8 the close button.
  std::function<int(const MessageBoxRequest& request)> message_box;
  // The feedback box's close code: 1 join, 2 forum, 8 the close button.
  std::function<int(uint64_t parent, const std::string& source_card_id, const common::SupportGroup& group)>
      feedback_box;
  // The folder picker; none when cancelled or failed.
  std::function<std::optional<platform::WString>(uint64_t owner)> pick_folder;
  // Opens a web page with the shell; failures are the shell's.
  std::function<void(const platform::WString& url)> open_page;
  // Gives up the installer's single-instance mark (start-up took it; start-up supplies this).
  std::function<void()> release_instance_mark;
};

// Everything but release_instance_mark, which start-up adds.
WindowServices DefaultWindowServices();

}  // namespace wrapper
