/*
 * Builds the production set of window services, each a lambda that forwards to the real
 * support-group fetch, app-detail lookup, downloader, message box, feedback box, folder picker or
 * shell link opener. Both download paths reduce the HTTP response to a success flag through the
 * same check. release_instance_mark is left empty here.
 */
#include "src/wrapper/window_services.h"

#include "base/log.h"
#include "common/web_link.h"
#include "common/portable/webclient/curl_transfer.h"
#include "common/portable/webclient/http_fallback.h"
#include "platform/shell/folder_picker.h"
#include "src/tool/app_info_fetcher.h"
#include "src/wrapper/feedback_tip_box.h"
#include "src/wrapper/tiny_message_box.h"

namespace wrapper {

namespace {

// Success needs both an HTTP code of at most 399 and no transfer error: a 404 with error 0 fails,
// and so does a 200 with a nonzero error code.
bool Succeeded(const web_client::HttpResponse& response) {
  return response.http_code <= 399 && response.error_code == 0;
}

}  // namespace

WindowServices DefaultWindowServices() {
  WindowServices services;
  services.fetch_support_group = [] { return common::FetchKXGroupCfg(""); };
  services.app_detail = [](const std::string& pkg_name) { return tool::GetAppDetail(pkg_name); };
  services.download = [](const std::string& url, const platform::WString& path, uint64_t max_bytes) {
    return Succeeded(web_client::curl::Download(url, path, max_bytes));
  };
  services.fallback_download = [](const std::string& url, const platform::WString& path, uint64_t max_bytes) {
    return Succeeded(web_client::HttpFallbackDownload(url, path, {}, max_bytes));
  };
  services.message_box = [](const MessageBoxRequest& r) {
    return TinyMessageBox::Show(r.parent, r.card_id, r.source_card_id, r.title, r.content, r.group, r.confirm,
                                r.cancel);
  };
  services.feedback_box = [](uint64_t parent, const std::string& source_card_id, const common::SupportGroup& group) {
    return FeedbackTipBox::Show(parent, source_card_id, group);
  };
  // The owner arrives as 64 bits but the picker takes 32, so the cast keeps only the low 32 bits.
  services.pick_folder = [](uint64_t owner) { return platform::BrowseForFolder(static_cast<uint32_t>(owner)); };
  // The agreement pages' addresses come from the settings: only a web address opens.
  services.open_page = [](const platform::WString& url) { common::OpenWebLink(url); };
  return services;
}

}  // namespace wrapper
